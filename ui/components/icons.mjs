// Line icons drawn on a 24-unit grid; stroke follows the text colour.
import { html } from '../html.mjs';

// Functions, so every icon gets fresh nodes.
const kShapes = {
  home: () => html`<rect x="3.5" y="3.5" width="7" height="7" rx="1.5" /><rect x="13.5" y="3.5" width="7" height="7" rx="1.5" /><rect x="3.5" y="13.5" width="7" height="7" rx="1.5" /><rect x="13.5" y="13.5" width="7" height="7" rx="1.5" />`,
  search: () => html`<circle cx="10.5" cy="10.5" r="6.5" /><path d="M15.5 15.5 20.5 20.5" />`,
  sparkle: () => html`<path d="M12 3.5c.6 4.2 2.3 5.9 6.5 6.5-4.2.6-5.9 2.3-6.5 6.5-.6-4.2-2.3-5.9-6.5-6.5 4.2-.6 5.9-2.3 6.5-6.5Z" /><path d="M18.5 15.5c.2 1.6.9 2.3 2.5 2.5-1.6.2-2.3.9-2.5 2.5-.2-1.6-.9-2.3-2.5-2.5 1.6-.2 2.3-.9 2.5-2.5Z" />`,
  files: () => html`<path d="M8 3.5h6.5L19 8v10.5a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2v-13a2 2 0 0 1 2-2Z" /><path d="M14.5 3.5V8H19" /><path d="M9 12.5h6M9 16h6" />`,
  document: () => html`<path d="M7 3.5h7l4.5 4.5v11.5a1.5 1.5 0 0 1-1.5 1.5H7a1.5 1.5 0 0 1-1.5-1.5V5A1.5 1.5 0 0 1 7 3.5Z" /><path d="M13.5 3.5V8.5h5" /><path d="M8.5 12.5h7M8.5 16h5" />`,
  image: () => html`<rect x="3.5" y="4.5" width="17" height="15" rx="2" /><circle cx="9" cy="9.5" r="1.8" /><path d="m4 17.5 5-5 4 4 2.5-2.5 4.5 4.5" />`,
  generic: () => html`<path d="M7 3.5h7l4.5 4.5v11.5a1.5 1.5 0 0 1-1.5 1.5H7a1.5 1.5 0 0 1-1.5-1.5V5A1.5 1.5 0 0 1 7 3.5Z" /><path d="M13.5 3.5V8.5h5" />`,
  folder: () => html`<path d="M3.5 7a2 2 0 0 1 2-2h4l2 2.5h7a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2Z" />`,
  tag: () => html`<path d="M3.5 12.2V5a1.5 1.5 0 0 1 1.5-1.5h7.2l8.3 8.3a1.5 1.5 0 0 1 0 2.1l-6.9 6.9a1.5 1.5 0 0 1-2.1 0Z" /><circle cx="8.2" cy="8.2" r="1.4" />`,
  activity: () => html`<path d="M3.5 12h4l2.5-6.5 4 13 2.5-6.5h4" />`,
  settings: () => html`<path d="M4 7h9M17 7h3M4 17h3M11 17h9" /><circle cx="15" cy="7" r="2" /><circle cx="9" cy="17" r="2" />`,
  sun: () => html`<circle cx="12" cy="12" r="4" /><path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4" />`,
  moon: () => html`<path d="M19.5 14.5A8 8 0 1 1 9.5 4.5a6.5 6.5 0 0 0 10 10Z" />`,
  refresh: () => html`<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3" /><path d="M19.5 4.5v4h-4" />`,
  trash: () => html`<path d="M4.5 7h15M10 3.5h4M6.5 7l.8 12a1.5 1.5 0 0 0 1.5 1.5h6.4a1.5 1.5 0 0 0 1.5-1.5l.8-12" /><path d="M10 11v6M14 11v6" />`,
  eye: () => html`<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12Z" /><circle cx="12" cy="12" r="2.8" />`,
  eyeOff: () => html`<path d="M4 4l16 16" /><path d="M9.9 5.8A9 9 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.6 3.4M6.6 7.6A15.5 15.5 0 0 0 2.5 12S6 18.5 12 18.5a9 9 0 0 0 4.2-1" />`,
  external: () => html`<path d="M13.5 4.5h6v6M19.5 4.5l-8 8" /><path d="M17.5 13.5v4a2 2 0 0 1-2 2h-9a2 2 0 0 1-2-2v-9a2 2 0 0 1 2-2h4" />`,
  plus: () => html`<path d="M12 5v14M5 12h14" />`,
  close: () => html`<path d="M6 6l12 12M18 6 6 18" />`,
  check: () => html`<path d="m5 12.5 4.5 4.5L19 7.5" />`,
  chevronDown: () => html`<path d="m6.5 9.5 5.5 5.5 5.5-5.5" />`,
  chevronRight: () => html`<path d="m9.5 6.5 5.5 5.5-5.5 5.5" />`,
  chevronLeft: () => html`<path d="m14.5 6.5-5.5 5.5 5.5 5.5" />`,
  loader: () => html`<path d="M12 3.5a8.5 8.5 0 1 1-8.5 8.5" />`,
  move: () => html`<path d="M3.5 7a2 2 0 0 1 2-2h4l2 2.5h7a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2Z" /><path d="M9 13h6M12.5 10.5 15 13l-2.5 2.5" />`,
  rename: () => html`<path d="M4.5 19.5h4l10-10a2.1 2.1 0 0 0-3-3l-10 10Z" /><path d="M13.5 8.5l3 3" />`,
  undo: () => html`<path d="M9 14.5 4.5 10 9 5.5" /><path d="M4.5 10h10a5 5 0 0 1 0 10H11" />`,
  warning: () => html`<path d="M12 4 21 19.5H3Z" /><path d="M12 10v4.5M12 17v.2" />`,
  key: () => html`<circle cx="8" cy="15" r="4" /><path d="m11 12 8.5-8.5M16.5 6.5l2 2M14.5 8.5l1.5 1.5" />`,
  palette: () => html`<path d="M12 3.5a8.5 8.5 0 1 0 0 17c1.2 0 1.8-.8 1.8-1.7 0-1.3-1-1.5-1-2.6 0-1 .8-1.7 1.8-1.7h2.2a3.7 3.7 0 0 0 3.7-3.7C20.5 6.8 16.7 3.5 12 3.5Z" /><circle cx="7.8" cy="11" r="1.1" /><circle cx="10.5" cy="7.3" r="1.1" /><circle cx="15" cy="7.6" r="1.1" />`,
  info: () => html`<circle cx="12" cy="12" r="8.5" /><path d="M12 11v5M12 8v.2" />`,
  database: () => html`<ellipse cx="12" cy="6" rx="7.5" ry="2.8" /><path d="M4.5 6v12c0 1.5 3.4 2.8 7.5 2.8s7.5-1.3 7.5-2.8V6M4.5 12c0 1.5 3.4 2.8 7.5 2.8s7.5-1.3 7.5-2.8" />`,
  send: () => html`<path d="M4 12 20 4.5 15.5 20l-3.3-6.2Z" /><path d="M12.2 13.8 20 4.5" />`,
};

export function Icon({ name, size = '', spin = false, className = '' }) {
  const classes = ['icon', size ? `icon-${size}` : '', spin ? 'spin' : '', className].filter(Boolean).join(' ');
  return html`<svg class=${classes} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7"
    stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${(kShapes[name] ?? kShapes.generic)()}</svg>`;
}
