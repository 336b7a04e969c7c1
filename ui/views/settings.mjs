// Settings: the theme, the AI service key (kept in the back end's memory only), the version.
import { html } from '../html.mjs';
import { useEffect, useState } from '../vendor/hooks.mjs';
import { appVersion } from '../api.mjs';
import { plainError } from '../lib/errors.mjs';
import { Icon } from '../components/icons.mjs';
import { shownText } from '../lib/bidi.mjs';

export function SettingsView({ apiKey, onApiKeyChange, theme, setTheme }) {
  const [keyText, setKeyText] = useState(apiKey);
  const [reveal, setReveal] = useState(false);
  const [keyStatus, setKeyStatus] = useState(null);
  const [saving, setSaving] = useState(false);
  const [version, setVersion] = useState(null);

  useEffect(() => setKeyText(apiKey), [apiKey]);
  useEffect(() => {
    let alive = true;
    appVersion()
      .then((v) => alive && setVersion(typeof v === 'string' && v !== '' ? v : null))
      .catch(() => alive && setVersion(null));
    return () => { alive = false; };
  }, []);

  const save = async (event) => {
    event.preventDefault();
    setSaving(true);
    setKeyStatus(null);
    try {
      await onApiKeyChange(keyText);
      setKeyStatus({ kind: 'ok', text: keyText.trim() ? 'Key saved for this session.' : 'Key cleared.' });
    } catch (error) {
      setKeyStatus({ kind: 'error', text: `The key was not saved. ${plainError(error).text}` });
    }
    setSaving(false);
  };

  return html`
    <div data-testid="settings-view">
      <header class="view-header">
        <div>
          <h1 class="section-title">Settings</h1>
          <p class="section-subtitle">Configure your Quelvora</p>
        </div>
      </header>
      <div class="settings-sections">
        <section class="surface-card panel">
          <h2 class="panel-title">Appearance</h2>
          <div class="settings-row">
            <div>
              <h3>Theme</h3>
              <p>Switch between a calm dark and a clean light interface.</p>
            </div>
            <div class="segmented" role="group" aria-label="Theme">
              ${['light', 'dark'].map((t) => html`
                <button type="button" class=${`capitalise${theme === t ? ' active' : ''}`} data-theme-choice=${t}
                  aria-pressed=${theme === t} onClick=${() => setTheme(t)}>
                  <${Icon} name=${t === 'light' ? 'sun' : 'moon'} size="sm" />${t}
                </button>`)}
            </div>
          </div>
        </section>
        <section class="surface-card panel">
          <h2 class="panel-title">AI service key</h2>
          <p class="panel-subtitle">Used to classify files and to answer in AI Search. It is kept in memory only, so enter it again after each start.</p>
          <form class="key-row" onSubmit=${save}>
            <input class="text-input" type=${reveal ? 'text' : 'password'} value=${keyText} placeholder="sk-..."
              autocomplete="off" spellcheck="false" aria-label="API key" data-testid="api-key-input"
              onInput=${(e) => setKeyText(e.currentTarget.value)} />
            <button type="button" class="icon-button" title=${reveal ? 'Hide key' : 'Show key'}
              aria-label=${reveal ? 'Hide key' : 'Show key'} onClick=${() => setReveal(!reveal)}>
              <${Icon} name=${reveal ? 'eyeOff' : 'eye'} />
            </button>
            <button type="submit" class="btn btn-primary" disabled=${saving}><${Icon} name="key" size="sm" />Save key</button>
          </form>
          <p class=${`key-status${keyStatus ? ` ${keyStatus.kind}` : ''}`} role="status">${keyStatus ? shownText(keyStatus.text) : ''}</p>
        </section>
        <p class="version-line" data-testid="version-line">${`Quelvora v${version ?? '—'}`}</p>
      </div>
    </div>`;
}
