// Entry point: renders the shell into #root.
import { render } from './vendor/preact.mjs';
import { html } from './html.mjs';
import { App } from './components/shell.mjs';

render(html`<${App} />`, document.getElementById('root'));
