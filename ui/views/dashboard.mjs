// The dashboard: library figures, shortcuts to the views, coverage, storage, categories, types.
import { html } from '../html.mjs';
import { useMemo } from '../vendor/hooks.mjs';
import { Icon } from '../components/icons.mjs';
import { ViewHeader, OverviewPanel } from './common.mjs';
import { dashboardFigures } from '../lib/library.mjs';
import { displayCategoryName, numberText, plural, storageSizeText } from '../lib/format.mjs';
import { categoryColor } from '../lib/colors.mjs';
import { Name } from '../components/outside-text.mjs';

function Tile({ icon, value, label, onClick }) {
  return html`
    <button type="button" class="surface-card tile" data-tile=${label} onClick=${onClick}>
      <span class="tile-icon"><${Icon} name=${icon} /></span>
      <span>
        <div class="tile-number">${numberText(value)}</div>
        <div class="tile-label">${label}</div>
      </span>
      <span class="tile-arrow"><${Icon} name="chevronRight" /></span>
    </button>`;
}

function CategoryBars({ counts, total, categories }) {
  if (counts.length === 0) return html`<p class="panel-empty">No files indexed yet.</p>`;
  return html`
    <div class="category-rows">
      ${counts.slice(0, 8).map(({ name, count }) => {
        const faint = name === 'unclassified';
        const style = faint ? {} : { '--cat': categoryColor(name, categories) };
        return html`
          <div class="category-bar" style=${style} data-category=${name}>
            <div class="category-row-line">
              <span class=${`dot${faint ? ' faint' : ''}`}></span>
              <${Name} className="category-row-name" text=${displayCategoryName(name)} />
              <span class="category-row-count">${numberText(count)}</span>
            </div>
            <div class="bar-track">
              <div class=${`bar-fill ${faint ? 'faint' : 'cat'}`} style=${{ width: `${total ? (count / total) * 100 : 0}%` }}></div>
            </div>
          </div>`;
      })}
    </div>`;
}

function TypeChips({ counts }) {
  if (counts.length === 0) return html`<p class="panel-empty">No files indexed yet.</p>`;
  return html`
    <div class="type-chips">
      ${counts.map(({ name, count }) => html`
        <span class="type-chip" data-type=${name}>
          <span>${name === '—' ? 'no ext' : html`<${Name} text=${`.${name.toUpperCase()}`} />`}</span>
          <span class="type-chip-count">${numberText(count)}</span>
        </span>`)}
    </div>`;
}

export function DashboardView({ files, categories, folders, setView }) {
  const f = useMemo(() => dashboardFigures(files, categories), [files, categories]);
  return html`
    <div data-testid="dashboard-view">
      <${ViewHeader} title="Dashboard"
        subtitle="Overview of everything Quelvora has indexed, classified, and made ready to work with." />
      <${OverviewPanel} pill="System overview" heading="Keep the full library in view without losing task context."
        text="Track file coverage, storage, categories, and the most common formats from one place before you jump into search or cleanup work."
        figures=${[['Indexed files', f.total], ['Meaningfully tagged', f.meaningful],
          ['Visible categories', f.visibleCategories], ['Storage covered', storageSizeText(f.totalSize)]]} />
      <div class="tiles">
        <${Tile} icon="folder" value=${folders.length} label="Watched folders" onClick=${() => setView('folders')} />
        <${Tile} icon="files" value=${f.total} label="Files indexed" onClick=${() => setView('files')} />
        <${Tile} icon="tag" value=${f.visibleCategories} label="Categories" onClick=${() => setView('categories')} />
      </div>
      <div class="panel-grid">
        <section class="surface-card panel" data-panel="coverage">
          <div class="coverage-head">
            <h2 class="panel-title">Classification coverage</h2>
            <span class="coverage-count">${`${numberText(f.classified)} / ${numberText(f.total)} files`}</span>
          </div>
          <div class="bar-track"><div class="bar-fill" style=${{ width: `${f.coverage}%` }}></div></div>
          <div class="mini-figures">
            <div class="figure"><div class="figure-value">${numberText(f.classified)}</div><div class="figure-label">Classified</div></div>
            <div class="figure"><div class="figure-value">${numberText(f.unclassified)}</div><div class="figure-label">Unclassified</div></div>
            <div class="figure"><div class="figure-value">${`${f.coverage}%`}</div><div class="figure-label">Coverage</div></div>
          </div>
          ${f.unclassified > 0 && html`
            <p class="warning-line"><${Icon} name="warning" size="sm" />${`${numberText(f.unclassified)} file${plural(f.unclassified)} still need classification.`}</p>`}
        </section>
        <section class="surface-card panel" data-panel="storage">
          <h2 class="panel-title">Storage indexed</h2>
          <div class="storage-value">${storageSizeText(f.totalSize)}</div>
          <p class="muted">${`across ${numberText(f.total)} indexed files`}</p>
        </section>
        <section class="surface-card panel" data-panel="categories">
          <h2 class="panel-title">Files by category</h2>
          <${CategoryBars} counts=${f.categoryCounts} total=${f.total} categories=${categories} />
        </section>
        <section class="surface-card panel" data-panel="types">
          <h2 class="panel-title">Files by type</h2>
          <${TypeChips} counts=${f.typeCounts} />
        </section>
      </div>
    </div>`;
}
