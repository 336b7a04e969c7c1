// Watched folders: add (picker), open, re-index and stop tracking, with file counts.
import { html } from '../html.mjs';
import { useMemo, useState } from '../vendor/hooks.mjs';
import { errorText, pickFolders } from '../api.mjs';
import { Icon } from '../components/icons.mjs';
import { ViewHeader, OverviewPanel, EmptyState } from './common.mjs';
import { folderFigures } from '../lib/library.mjs';
import { numberText, plural } from '../lib/format.mjs';
import { shownName, shownText } from '../lib/bidi.mjs';
import { Name } from '../components/outside-text.mjs';

const kCorruptText =
  'The local database appears to be corrupted. The app will attempt to repair it automatically on next start. Please close and reopen the app.';

export function reindexFailureText(message) {
  return message.toLowerCase().includes('malformed') ? kCorruptText : `Could not re-index this folder:\n\n${message}`;
}

export function FoldersView({ folders, files, onFolderAdd, onFolderRemove, onOpenFolder, onReindex }) {
  const [busyPath, setBusyPath] = useState(null);
  const [adding, setAdding] = useState(false);
  const [reindexing, setReindexing] = useState(false);
  const [notice, setNotice] = useState('');
  const figures = useMemo(() => folderFigures(folders, files), [folders, files]);

  const add = async () => {
    let chosen;
    try {
      chosen = await pickFolders();
    } catch (error) {
      console.error('Failed to add folder:', error);
      return;
    }
    if (chosen.length === 0) return;
    setAdding(true);
    for (const path of chosen) {
      try {
        await onFolderAdd(path);
      } catch (error) {
        console.error('Failed to add folder:', error);
        break;
      }
    }
    setAdding(false);
  };

  const open = async (path) => {
    try {
      await onOpenFolder(path);
    } catch (error) {
      console.error('Failed to open folder:', error);
      setNotice(`Could not open this folder: ${errorText(error)}`);
    }
  };

  const reindex = async (path) => {
    setBusyPath(path);
    setReindexing(true);
    setNotice('');
    try {
      await onReindex(path);
    } catch (error) {
      setNotice(reindexFailureText(errorText(error)));
    }
    setReindexing(false);
    setBusyPath(null);
  };

  const stopTracking = async (path) => {
    const question = `Stop tracking this folder?\n\n${shownName(path)}\n\nThe folder and its indexed files are removed from your library. Your files on disk are not touched.`;
    if (!window.confirm(question)) return;
    setBusyPath(path);
    try {
      await onFolderRemove(path);
    } catch (error) {
      console.error('Failed to stop tracking folder:', error);
      window.alert(`Could not stop tracking this folder:\n\n${shownText(errorText(error))}`);
    }
    setBusyPath(null);
  };

  return html`
    <div data-testid="folders-view">
      <${ViewHeader} title="Folders"
        subtitle="Choose which folders Quelvora indexes. New folders are scanned and classified automatically." />
      <${OverviewPanel} pill="Watched sources" heading="Keep indexing focused on the folders that matter right now."
        text="Add new sources, re-index a specific folder, or stop tracking a location without changing the rest of the library."
        figures=${[['Tracked folders', folders.length], ['Indexed files', figures.total],
          ['Busy actions', busyPath === null ? 0 : 1], ['Status', adding ? 'Adding' : reindexing ? 'Re-indexing' : 'Ready']]} />
      ${notice && html`
        <div class="notice" role="alert" data-testid="folder-notice">
          <${Icon} name="warning" />
          <span class="notice-text">${shownText(notice)}</span>
          <button type="button" class="icon-button" title="Dismiss" aria-label="Dismiss" onClick=${() => setNotice('')}>
            <${Icon} name="close" size="sm" />
          </button>
        </div>`}
      <section class="surface-card panel">
        <button type="button" class="btn btn-primary btn-wide" disabled=${adding} onClick=${add}>
          ${adding ? html`<span class="spinner"></span>Adding and indexing folders...` : html`<${Icon} name="plus" />Add folder to index`}
        </button>
        ${folders.length === 0 ? html`
          <${EmptyState} icon="folder" title="No watched folders yet">
            Add a folder to start indexing files, generating categories, and making them available in search and AI workflows.
          <//>` : html`
          <div class="folder-list">
            ${folders.map((folder, i) => {
              const busy = busyPath === folder.path;
              const count = figures.counts[i];
              return html`
                <div class="surface-card folder-row" key=${folder.path} data-folder=${folder.path}>
                  <span class="folder-icon"><${Icon} name="folder" /></span>
                  <div class="folder-main">
                    <div class="folder-path mono"><${Name} text=${folder.path} /></div>
                    <div class="folder-count">${`${numberText(count)} file${plural(count)} indexed`}</div>
                  </div>
                  <span class=${`status-pill ${busy ? 'warning' : 'success'}`}>${busy ? 'Working' : 'Ready'}</span>
                  <div class="folder-actions">
                    <button type="button" class="icon-button" title="Open this folder"
                      aria-label=${`Open folder ${shownName(folder.path)}`} onClick=${() => open(folder.path)}>
                      <${Icon} name="external" />
                    </button>
                    <button type="button" class="icon-button" title="Re-index this folder" disabled=${busy}
                      aria-label=${`Re-index folder ${shownName(folder.path)}`}
                      onClick=${() => reindex(folder.path)}><${Icon} name="refresh" spin=${busy} /></button>
                    <button type="button" class="icon-button danger" title="Stop tracking folder" disabled=${busy}
                      aria-label=${`Stop tracking folder ${shownName(folder.path)}`}
                      onClick=${() => stopTracking(folder.path)}><${Icon} name="trash" /></button>
                  </div>
                </div>`;
            })}
          </div>`}
      </section>
    </div>`;
}
