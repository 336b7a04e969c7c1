// Pieces shared by the library views: header, overview panel with figures, empty state.
import { html } from '../html.mjs';
import { Icon } from '../components/icons.mjs';
import { numberText } from '../lib/format.mjs';

export function ViewHeader({ title, subtitle, children }) {
  return html`
    <header class="view-header">
      <div>
        <h1 class="section-title">${title}</h1>
        <p class="section-subtitle">${subtitle}</p>
      </div>
      ${children && html`<div class="view-header-actions">${children}</div>`}
    </header>`;
}

// figures: [[label, value], ...]; a number is shown with digit grouping.
export function OverviewPanel({ pill, heading, text, figures }) {
  return html`
    <section class="surface-card hero-panel">
      <div>
        <span class="status-pill">${pill}</span>
        <h2>${heading}</h2>
        <p>${text}</p>
      </div>
      <div class="figures">
        ${figures.map(([label, value]) => html`
          <div class="figure" data-figure=${label}>
            <div class="figure-value">${typeof value === 'number' ? numberText(value) : String(value)}</div>
            <div class="figure-label">${label}</div>
          </div>`)}
      </div>
    </section>`;
}

export function EmptyState({ icon, title, children }) {
  return html`
    <div class="empty-illustration">
      <span class="empty-icon"><${Icon} name=${icon} size="lg" /></span>
      <h2>${title}</h2>
      <p>${children}</p>
    </div>`;
}
