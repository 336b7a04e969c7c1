// The category editor: create custom categories, hide or show any, delete custom ones.
import { html } from '../html.mjs';
import { useState } from '../vendor/hooks.mjs';
import { api, errorText } from '../api.mjs';
import { Icon } from '../components/icons.mjs';
import { arrowKeys } from '../components/keys.mjs';
import { ViewHeader, OverviewPanel } from './common.mjs';
import { categoryGroups, visibleFiles } from '../lib/library.mjs';
import { categoryColor, tint } from '../lib/colors.mjs';
import { displayCategoryName, fileCountText } from '../lib/format.mjs';
import { categoryErrorText, lookAlikeCategory, lookAlikeText } from '../lib/library.mjs';
import { shownName, shownText } from '../lib/bidi.mjs';
import { Name } from '../components/outside-text.mjs';

export const kCreationPalette = [
  '#ef4444', '#f97316', '#f59e0b', '#eab308', '#84cc16', '#22c55e',
  '#14b8a6', '#06b6d4', '#3b82f6', '#8b5cf6', '#a855f7', '#ec4899',
];
// What a person calls each colour of the palette, in its order.
export const kPaletteNames = [
  'Red', 'Orange', 'Amber', 'Yellow', 'Lime', 'Green', 'Teal', 'Cyan', 'Blue', 'Violet', 'Purple', 'Pink',
];

function CategoryRow({ category, refreshCategories }) {
  const color = categoryColor(category.name, [category]);
  const toggle = async () => {
    try {
      await api.toggleCategoryHidden(category.id, !category.is_hidden);
      await refreshCategories();
    } catch (error) {
      console.error('Failed to toggle category:', error);
    }
  };
  const remove = async () => {
    if (!window.confirm(`Delete category "${shownName(category.name)}"? Files won't be deleted, just uncategorized.`)) return;
    try {
      await api.deleteCategory(category.id);
      await refreshCategories();
    } catch (error) {
      console.error('Failed to delete category:', error);
      window.alert(shownText(errorText(error)));
    }
  };
  const named = shownName(displayCategoryName(category.name));
  return html`
    <div class=${`surface-card category-item${category.is_hidden ? ' hidden-category' : ''}`}
      style=${{ '--cat': color, '--cat-tint': tint(color, 0.14) }} data-category=${category.name}>
      <span class="category-icon"><${Icon} name="tag" /></span>
      <div class="category-main">
        <div class="category-name"><${Name} text=${displayCategoryName(category.name)} /></div>
        <div class="category-meta">
          <span>${fileCountText(category.file_count)}</span>
          ${category.is_builtin && html`<span class="badge">built-in</span>`}
        </div>
      </div>
      <button type="button" class="icon-button" title=${category.is_hidden ? 'Show category' : 'Hide category'}
        aria-label=${`${category.is_hidden ? 'Show' : 'Hide'} category ${named}`} onClick=${toggle}>
        <${Icon} name=${category.is_hidden ? 'eyeOff' : 'eye'} />
      </button>
      ${!category.is_builtin && html`
        <button type="button" class="icon-button danger" title="Delete category"
          aria-label=${`Delete category ${named}`} onClick=${remove}><${Icon} name="trash" /></button>`}
    </div>`;
}

export function CategoriesView({ files, categories, refreshCategories }) {
  const [name, setName] = useState('');
  const [color, setColor] = useState(kCreationPalette[0]);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState('');
  const { builtin, custom } = categoryGroups(categories);

  const create = async () => {
    const trimmed = name.trim();
    if (trimmed === '') {
      setError('Name is required');
      return;
    }
    const existing = lookAlikeCategory(trimmed, categories);
    if (existing) {
      setError(lookAlikeText(existing));
      return;
    }
    setCreating(true);
    setError('');
    try {
      await api.createCategory(trimmed, color);
      await refreshCategories();
      setName('');
    } catch (err) {
      setError(categoryErrorText(errorText(err), trimmed));
    }
    setCreating(false);
  };

  const list = (title, items) => html`
    <h2 class="list-title">${title}</h2>
    <div class="category-list" onKeyDown=${arrowKeys('.category-item .icon-button:first-of-type', { horizontal: false })}>
      ${items.map((c) => html`<${CategoryRow} key=${c.id} category=${c} refreshCategories=${refreshCategories} />`)}
    </div>`;

  return html`
    <div data-testid="categories-view">
      <${ViewHeader} title="Categories"
        subtitle="Manage the category system that powers search, filters, and file organization. Built-in categories stay protected, custom ones stay flexible." />
      <${OverviewPanel} pill="Classification system" heading="Keep every category explicit, visible, and easy to trust."
        text="Hidden categories stay out of active workflows, while custom categories let you extend the system to match how your files are really organized."
        figures=${[['Built-in', builtin.length], ['Custom', custom.length], ['Visible files', visibleFiles(files).length],
          ['Active colors', categories.filter((c) => !c.is_hidden).length]]} />
      <section class="surface-card panel">
        <h2 class="panel-title">Create custom category</h2>
        <p class="panel-subtitle">Use a short descriptive name and pick a color that stays distinct in filters and badges.</p>
        <div class="create-row">
          <input class="text-input" type="text" value=${name} placeholder="Category name (e.g. medical_bills)"
            data-testid="category-name" onInput=${(e) => setName(e.currentTarget.value)}
            onKeyDown=${(e) => { if (e.key === 'Enter') create(); }} />
          <button type="button" class="btn btn-primary" disabled=${creating} onClick=${create}>
            <${Icon} name="plus" size="sm" />${creating ? 'Creating...' : 'Create'}
          </button>
        </div>
        <div class="swatches" role="radiogroup" aria-label="Color">
          ${kCreationPalette.map((c, i) => html`
            <button type="button" class=${`swatch${c === color ? ' chosen' : ''}`} style=${{ '--cat': c }}
              title=${kPaletteNames[i]} aria-label=${kPaletteNames[i]} aria-checked=${c === color} role="radio"
              onClick=${() => setColor(c)}></button>`)}
        </div>
        <p class="error-line" role="alert" data-testid="category-error">${shownText(error)}</p>
      </section>
      ${custom.length > 0 && list('Custom Categories', custom)}
      ${list('Built-in Categories', builtin)}
    </div>`;
}
