// First run: choose the folders to index, then wait while the shell indexes them.
import { html } from '../html.mjs';
import { useState } from '../vendor/hooks.mjs';
import { errorText, pickFolders } from '../api.mjs';
import { Icon } from '../components/icons.mjs';
import { Name } from '../components/outside-text.mjs';
import { shownText } from '../lib/bidi.mjs';
import { numberText } from '../lib/format.mjs';
import { indexingBarWidth } from '../lib/progress.mjs';

// How far the first indexing run is: files done of the run's total, with a bar.
function SetupCount({ progress }) {
  const width = indexingBarWidth(progress);
  return html`
    <div class="setup-count" data-testid="setup-count">
      <div class="setup-count-text">${progress && progress.total > 0
        ? `${numberText(progress.current)} of ${numberText(progress.total)} files indexed` : 'Looking for files...'}</div>
      <div class="bar-track" role="progressbar" aria-label="Indexing" aria-valuemin="0" aria-valuemax="100"
        aria-valuenow=${Math.round(width)}><div class="bar-fill" style=${{ width: `${width}%` }}></div></div>
    </div>`;
}

// Without a key nothing is classified and AI Search cannot answer: say so before the run starts.
const kKeyNote = 'Classification and AI Search need an API key for an OpenAI-compatible AI service. '
  + 'Once the files are indexed, enter it in Settings, under "AI service key"; until then files stay unclassified.';

export function SetupView({ onComplete, progress = null, hasKey = false }) {
  const [step, setStep] = useState('folders');
  const [paths, setPaths] = useState([]);
  const [error, setError] = useState('');
  const [starting, setStarting] = useState(false);

  const addFolders = async () => {
    try {
      const chosen = await pickFolders();
      if (chosen.length > 0) setError('');
      setPaths((list) => {
        const next = [...list];
        for (const path of chosen) if (!next.includes(path)) next.push(path);
        return next;
      });
    } catch (err) {
      console.error('Folder picker failed:', err);
    }
  };

  const start = async () => {
    if (paths.length === 0) {
      setError('Please add at least one folder to index');
      return;
    }
    setError('');
    setStarting(true);
    setStep('indexing');
    try {
      await onComplete(paths);
    } catch (err) {
      // The shell stopped before indexing (a folder could not be added): offer the list again.
      console.error('Setup failed:', err);
      setError(errorText(err));
      setStep('folders');
      setStarting(false);
    }
  };

  return html`
    <main class="setup-screen">
      <section class="surface-card setup-card page-enter" data-testid="setup-view">
        <div class="setup-brand">
          <img src="/quelvora-icon.png" alt="Quelvora" width="72" height="72" />
          <h1>Quelvora</h1>
          <p>Intelligent file organization</p>
        </div>
        ${step === 'folders' ? html`
          <div class="setup-step" data-step="folders">
            <h2>Select Folders to Index</h2>
            <p>AI will scan and organize files in these folders</p>
            <button type="button" class="btn btn-wide" onClick=${addFolders}><${Icon} name="plus" />Add Folders</button>
            ${paths.length > 0 && html`
              <div class="setup-list">
                ${paths.map((path) => html`
                  <div class="setup-path" key=${path}>
                    <${Icon} name="folder" size="sm" />
                    <${Name} className="mono" text=${path} />
                    <button type="button" class="icon-button" title="Remove folder" aria-label="Remove folder"
                      onClick=${() => setPaths((list) => list.filter((p) => p !== path))}><${Icon} name="close" size="sm" /></button>
                  </div>`)}
              </div>`}
            ${!hasKey && html`<p class="setup-note" data-testid="setup-key-note">${kKeyNote}</p>`}
            <p class="error-line" role="alert">${shownText(error)}</p>
            <div class="setup-actions">
              <button type="button" class="btn btn-primary btn-wide" disabled=${starting} onClick=${start}>
                ${starting ? 'Starting...' : 'Start Indexing'}
              </button>
            </div>
          </div>` : html`
          <div class="setup-progress" data-step="indexing">
            <span class="spinner large"></span>
            <h2>${hasKey ? 'Indexing & Classifying' : 'Indexing'}</h2>
            <p>${hasKey ? 'AI is reading and classifying your files. This may take a few minutes...'
              : 'Quelvora is reading your files. This may take a few minutes...'}</p>
            ${!hasKey && html`<p class="setup-note">${kKeyNote}</p>`}
            <${SetupCount} progress=${progress} />
          </div>`}
      </section>
    </main>`;
}
