// Runs before the first paint so the page never flashes the wrong theme.
(function () {
  var theme = 'dark';
  try {
    if (window.localStorage.getItem('kel-theme') === 'light') theme = 'light';
  } catch (e) {
    // An unreadable store falls back to dark.
  }
  document.documentElement.setAttribute('data-theme', theme);
})();
