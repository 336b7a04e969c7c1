// The colour theme: the root's data-theme attribute, remembered under "kel-theme".
const kThemeKey = 'kel-theme';

export function currentTheme() {
  return document.documentElement.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
}

export function applyTheme(theme) {
  const value = theme === 'light' ? 'light' : 'dark';
  document.documentElement.setAttribute('data-theme', value);
  try {
    window.localStorage.setItem(kThemeKey, value);
  } catch {
    // The theme still applies for this run.
  }
  return value;
}
