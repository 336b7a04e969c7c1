// The floating rail: brand and file count, classification progress, the views, the theme toggle.
import { html } from '../html.mjs';
import { useState } from '../vendor/hooks.mjs';
import { Icon } from './icons.mjs';
import { classifyBarWidth, railClassifyText } from '../lib/progress.mjs';
import { numberText } from '../lib/format.mjs';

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
  // The rail widens only when asked to, and then the view moves aside: it never covers the view.
  const [expanded, setExpanded] = useState(false);
  const toggleName = expanded ? 'Collapse sidebar' : 'Expand sidebar';
  return html`
    <nav class=${`sidebar${expanded ? ' expanded' : ''}`} aria-label="Views">
      <div class="sidebar-brand">
        <img src="/quelvora-icon.png" alt="Quelvora" width="48" height="48" />
        <div class="sidebar-label">
          <div class="sidebar-name">Quelvora</div>
          <div class="sidebar-count" data-testid="file-count">${`${numberText(fileCount)} files indexed`}</div>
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
      <button type="button" class="nav-item tooltip-button rail-toggle" data-tooltip=${toggleName}
        aria-expanded=${expanded} aria-label=${toggleName} onClick=${() => setExpanded(!expanded)}>
        <${Icon} name=${expanded ? 'chevronLeft' : 'chevronRight'} /><span class="sidebar-label">${toggleName}</span>
      </button>
      <button type="button" class="nav-item theme-toggle" title="Toggle theme"
        onClick=${() => setTheme(isDark ? 'light' : 'dark')}>
        <${Icon} name=${isDark ? 'sun' : 'moon'} /><span class="sidebar-label">${isDark ? 'Light mode' : 'Dark mode'}</span>
      </button>
    </nav>`;
}
