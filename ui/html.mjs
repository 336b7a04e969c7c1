// Tagged templates over Preact. Interpolated values become text nodes or attributes, never markup.
import { h } from './vendor/preact.mjs';
import htm from './vendor/htm.mjs';

export const html = htm.bind(h);
