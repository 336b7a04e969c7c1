// The file browser: visible files, filtered by category, as cards (only those near the visible
// part of the window are in the page).
import { html } from '../html.mjs';
import { useEffect, useMemo, useRef, useState } from '../vendor/hooks.mjs';
import { Icon } from '../components/icons.mjs';
import { FileCard } from '../components/file-card.mjs';
import { WindowedGrid } from '../components/windowed-grid.mjs';
import { arrowKeys } from '../components/keys.mjs';
import { ViewHeader, EmptyState } from './common.mjs';
import { filesViewModel } from '../lib/library.mjs';
import { categoryColor } from '../lib/colors.mjs';
import { displayCategoryName, numberText, plural } from '../lib/format.mjs';
import { name } from '../lib/bidi.mjs';
import { Name, Phrase } from '../components/outside-text.mjs';

function CategoryDropdown({ filter, setFilter, options, visibleCount, countOf, categories }) {
  const [open, setOpen] = useState(false);
  const ref = useRef(null);
  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event) => {
      if (ref.current && !ref.current.contains(event.target)) setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);

  const button = useRef(null);
  const list = useRef(null);
  // The open list takes the focus on its chosen entry; closing it hands the focus back.
  useEffect(() => {
    if (open) (list.current?.querySelector('[aria-selected=true]') ?? list.current?.querySelector('[role=option]'))?.focus();
  }, [open]);
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const choose = (value) => {
    setFilter(value);
    close();
  };
  const onListKey = (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
    } else if (event.key === 'Tab') {
      setOpen(false);
    } else {
      arrowKeys('[role=option]', { horizontal: false })(event);
    }
  };
  const dotStyle = (name) => ({ '--cat': name === null ? 'var(--accent)' : categoryColor(name, categories) });
  const item = (value, label, count) => html`
    <button type="button" class="dropdown-item" role="option" tabindex="-1" aria-selected=${filter === value}
      data-option=${value === null ? '' : value} onClick=${() => choose(value)}>
      <span class="tick">${filter === value && html`<${Icon} name="check" size="sm" />`}</span>
      <span class="dot" style=${dotStyle(value)}></span>
      <span class="label"><${Name} text=${value === null ? label : displayCategoryName(label)} /></span>
      <span class="count">${numberText(count)}</span>
    </button>`;

  return html`
    <div class="dropdown" ref=${ref}>
      <button type="button" class="btn dropdown-button" aria-haspopup="listbox" aria-expanded=${open} ref=${button}
        data-testid="category-filter" onClick=${() => setOpen(!open)}
        onKeyDown=${(e) => { if (e.key === 'ArrowDown' && !open) { e.preventDefault(); setOpen(true); } }}>
        <span class="dot" style=${dotStyle(filter)}></span>
        <span>${filter === null ? 'All Categories' : html`<${Name} text=${displayCategoryName(filter)} />`}</span>
        <span class="count">${`${numberText(filter === null ? visibleCount : countOf(filter))} files`}</span>
        <${Icon} name="chevronDown" size="sm" />
      </button>
      ${open && html`
        <div class="dropdown-list" role="listbox" aria-label="Category filter" ref=${list} onKeyDown=${onListKey}>
          ${item(null, 'All Categories', visibleCount)}
          ${options.map((o) => item(o.name, o.name, o.count))}
        </div>`}
    </div>`;
}

export function FilesView({
  files, categories, refreshFiles, refreshCategories, apiKey, classifyAll, folders, selectedFileIds, onSelectFile,
  onClassifyFailure, onOpenSettings,
}) {
  const [filter, setFilter] = useState(null);
  const [classifying, setClassifying] = useState(false);
  const model = useMemo(() => filesViewModel(files, categories, filter), [files, categories, filter]);
  const visibleCount = model.visible.length;

  const classify = async () => {
    setClassifying(true);
    try {
      // All of them, not only the back end's first batch.
      await classifyAll(model.unclassified);
      await refreshFiles();
      await refreshCategories();
    } catch (error) {
      console.error('Classify error:', error);
      onClassifyFailure?.(error);
    }
    setClassifying(false);
  };

  const folderText = folders.length > 0 ? ` in ${folders.length} folder${plural(folders.length)}` : '';
  const filterCount = filter === null ? 0 : model.countOf(filter);
  return html`
    <div data-testid="files-view">
      <${ViewHeader} title="Files" subtitle=${`${numberText(model.shown.length)} of ${numberText(visibleCount)} files${folderText}`}>
        <button type="button" class="btn" onClick=${() => refreshFiles()}><${Icon} name="refresh" size="sm" />Refresh</button>
        ${model.unclassified > 0 && apiKey !== '' && html`
          <button type="button" class="btn btn-primary" disabled=${classifying} onClick=${classify}>
            <${Icon} name="sparkle" size="sm" />${classifying ? 'Classifying...' : `Classify ${numberText(model.unclassified)} file${plural(model.unclassified)}`}
          </button>`}
      <//>
      ${model.unclassified > 0 && apiKey === '' && html`
        <div class="notice info" role="note" data-testid="files-key-note">
          <${Icon} name="key" />
          <div class="notice-body">
            <strong>${`${model.unclassified} file${plural(model.unclassified)} not classified yet.`}</strong>
            <p>Classification needs an API key for the AI service. Enter it in Settings; the Classify button then appears here.</p>
          </div>
          <div class="notice-actions"><button type="button" class="btn btn-sm" onClick=${onOpenSettings}>Open Settings</button></div>
        </div>`}
      <section class="surface-card filter-bar">
        <div>
          <div class="filter-title">Category Filter</div>
          <div class="filter-sub">${filter === null
            ? `${numberText(model.options.length)} categories available`
            : html`<${Phrase} parts=${[`${numberText(filterCount)} file${plural(filterCount)} in `, name(displayCategoryName(filter))]} />`}</div>
        </div>
        <${CategoryDropdown} filter=${filter} setFilter=${setFilter} options=${model.options}
          visibleCount=${visibleCount} countOf=${model.countOf} categories=${categories} />
      </section>
      ${model.shown.length > 0 ? html`
        <div onKeyDown=${arrowKeys('.file-card-select')}>
          <${WindowedGrid} items=${model.shown} renderItem=${(file) => html`
            <${FileCard} key=${file.id} file=${file} categories=${categories}
              selected=${selectedFileIds.includes(file.id)} onSelect=${onSelectFile} />`} />
        </div>` : html`
        <div class="surface-card">
          <${EmptyState} icon="search" title="No files match the current filter">
            Try switching to <strong>All Categories</strong> or ask AI Search to surface recent files, images, or contracts.
          <//>
        </div>`}
    </div>`;
}
