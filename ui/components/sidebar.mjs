// The floating rail: brand and file count, classification progress, the views, the theme toggle.
import { html } from '../html.mjs';
import { Icon } from './icons.mjs';
import { classifyBarWidth, railClassifyText } from '../lib/progress.mjs';

const kEntries = [
  ['main', 'Main', 'home'],
  ['chat', 'AI Search', 'sparkle'],
  ['files', 'Files', 'files'],
  ['folders', 'Folders', 'folder'],
  ['categories', 'Categories', 'tag'],
  ['activity', 'Activity', 'activity'],
  ['settings', 'Settings', 'settings'],
];

export function Sidebar({ view, setView, fileCount, isClassifying, classifyProgress, theme, setTheme }) {
  const isDark = theme !== 'light';
  return html`
    <nav class="sidebar" aria-label="Views">
      <div class="sidebar-brand">
        <img src="/quelvora-icon.png" alt="Quelvora" width="48" height="48" />
        <div class="sidebar-label">
          <div class="sidebar-name">Quelvora</div>
          <div class="sidebar-count" data-testid="file-count">${`${fileCount} files indexed`}</div>
        </div>
      </div>
      ${isClassifying && html`
        <div class="sidebar-classify" data-testid="sidebar-classify">
          <div class="sidebar-classify-row">
            <span class="spinner"></span>
            <span class="sidebar-label">${railClassifyText(classifyProgress)}</span>
          </div>
          <div class="bar-track"><div class="bar-fill" style=${{ width: `${classifyBarWidth(classifyProgress)}%` }}></div></div>
        </div>`}
      <div class="sidebar-nav">
        ${kEntries.map(([id, label, icon]) => html`
          <button type="button" class=${`nav-item tooltip-button${view === id ? ' active' : ''}`}
            data-tooltip=${label} data-view-id=${id} aria-current=${view === id ? 'page' : undefined}
            onClick=${() => setView(id)}>
            <${Icon} name=${icon} /><span class="sidebar-label">${label}</span>
          </button>`)}
      </div>
      <button type="button" class="nav-item theme-toggle" title="Toggle theme"
        onClick=${() => setTheme(isDark ? 'light' : 'dark')}>
        <${Icon} name=${isDark ? 'sun' : 'moon'} /><span class="sidebar-label">${isDark ? 'Light mode' : 'Dark mode'}</span>
      </button>
    </nav>`;
}
