// The application shell: the lists the views share, the first load, progress events, banners and
// the operations that start indexing and classification.
import { html } from '../html.mjs';
import { useCallback, useEffect, useMemo, useRef, useState } from '../vendor/hooks.mjs';
import { api, errorText, onEvent } from '../api.mjs';
import { applyTheme, currentTheme } from '../theme.mjs';
import { selectedRecords, visibleFiles, withoutHidden } from '../lib/library.mjs';
import { progressOf } from '../lib/progress.mjs';
import { classifyInBatches, classifyRun, runProgress } from '../lib/classify.mjs';
import { trimApiKey } from '../lib/api_key.mjs';
import { Sidebar } from './sidebar.mjs';
import { Banners } from './banners.mjs';
import { SetupView } from '../views/setup.mjs';
import { SettingsView } from '../views/settings.mjs';
import { DashboardView } from '../views/dashboard.mjs';
import { FilesView } from '../views/files.mjs';
import { FoldersView } from '../views/folders.mjs';
import { CategoriesView } from '../views/categories.mjs';
import { ActivityView } from '../views/activity.mjs';
import { ChatView } from '../views/chat.mjs';
import { ErrorNotice, useReconnect } from './notice.mjs';
import { classifyFailureText, isUnreachable, plainError } from '../lib/errors.mjs';

const kSwitchOffDelayMs = 200;

function byUpdatedDesc(a, b) {
  return (Date.parse(b.updated_at) || 0) - (Date.parse(a.updated_at) || 0);
}

export function App() {
  const [view, setViewState] = useState('setup');
  const [theme, setThemeState] = useState(currentTheme);
  const [apiKey, setApiKeyState] = useState('');
  const [folders, setFolders] = useState([]);
  const [files, setFiles] = useState([]);
  const [categories, setCategories] = useState([]);
  const [selectedFileIds, setSelectedFileIds] = useState([]);
  const [isIndexing, setIsIndexing] = useState(false);
  const [indexProgress, setIndexProgress] = useState(null);
  const [isClassifying, setIsClassifying] = useState(false);
  const [classifyProgress, setClassifyProgress] = useState({ current: 0, total: 0 });
  const [conversations, setConversations] = useState([]);
  const [conversationsLoading, setConversationsLoading] = useState(false);
  const [activeConversationId, setActiveConversationId] = useState(null);
  const [firstLoadDone, setFirstLoadDone] = useState(false);
  const [firstLoadFailed, setFirstLoadFailed] = useState(false);
  // A library load that failed ({error, retry}), shown until a load succeeds; a classification
  // run that left files unclassified ({text, raw}), shown until dismissed.
  const [loadFailure, setLoadFailure] = useState(null);
  const [classifyFailure, setClassifyFailure] = useState(null);
  const viewRef = useRef(view);
  viewRef.current = view;
  const filesRef = useRef(files);
  filesRef.current = files;
  // The classification run in progress, whose batches' events the banner shows as one progress.
  const classifyRunRef = useRef(null);
  const failureTally = useRef(null); // {failed: file ids, firstError} of the run the events describe

  const setView = useCallback((next) => setViewState(next), []);
  const setTheme = useCallback((next) => setThemeState(applyTheme(next)), []);

  // A failed load keeps the list it had and says so; the notice's retry runs `retry` again.
  const loaded = useCallback(async (what, fetch, store, retry) => {
    try {
      store(await fetch());
      setLoadFailure((f) => (f && f.what === what ? null : f));
      return true;
    } catch (error) {
      console.error(`Failed to load ${what}:`, error);
      setLoadFailure({ what, error, retry });
      return false;
    }
  }, []);

  const refreshFiles = useCallback(
    () => loaded('files', api.listLibraryFiles, setFiles, () => refreshFiles()), [loaded]);
  const reloadAllFiles = refreshFiles;
  const refreshCategories = useCallback(
    () => loaded('categories', api.getCategories, setCategories, () => refreshCategories()), [loaded]);
  const reloadFolders = useCallback(
    () => loaded('folders', api.getWatchedFolders, (list) => setFolders(list ?? []), () => reloadFolders()), [loaded]);

  // The key the back end holds, whichever page session set it.
  const refreshApiKey = useCallback(async () => {
    try {
      const key = (await api.getApiKey()) ?? '';
      setApiKeyState((current) => (String(key) === current ? current : String(key)));
    } catch {
      // The settings view and the load notice speak of an unreachable back end.
    }
  }, []);

  const onRefreshConversations = useCallback(async () => {
    setConversationsLoading(true);
    try {
      const list = await api.listConversations();
      setConversations([...(list ?? [])].sort(byUpdatedDesc));
    } catch (error) {
      console.error('Failed to load conversations:', error);
    }
    setConversationsLoading(false);
  }, []);

  const onConversationSaved = useCallback((summary) => {
    setConversations((list) => [summary, ...list.filter((c) => c.id !== summary.id)].sort(byUpdatedDesc));
  }, []);

  // A new run's banner reads "Indexing files..." until its first progress event.
  const startIndexing = useCallback(() => {
    setIndexProgress(null);
    setIsIndexing(true);
  }, []);

  // Every unclassified file, in the back end's batches; a failure goes back to the caller.
  const classifyAll = useCallback(async (expected) => {
    const run = classifyRun(expected);
    classifyRunRef.current = run;
    try {
      return await classifyInBatches(() => api.classifyAllUnclassified(), run);
    } finally {
      if (classifyRunRef.current === run) classifyRunRef.current = null;
    }
  }, []);

  const onClassifyFailure = useCallback((error) => {
    const { text, raw } = plainError(error);
    setClassifyFailure({ text: `Classification did not run. ${text}`, raw });
  }, []);

  // Classification after an indexing run, only when the back end holds a key.
  const classifyIfKeySet = useCallback(async () => {
    let key = '';
    try {
      key = (await api.getApiKey()) ?? '';
    } catch {
      key = '';
    }
    if (String(key).trim() === '') return;
    // The banner and the rail must not show the last run's figures.
    setClassifyProgress({ current: 0, total: 0 });
    setIsClassifying(true);
    try {
      await classifyAll(visibleFiles(filesRef.current).filter((f) => !f.category).length);
    } catch (error) {
      console.error('Classify error:', error);
      onClassifyFailure(error);
    }
    setIsClassifying(false);
    await refreshFiles();
  }, [refreshFiles, classifyAll, onClassifyFailure]);

  // A failed folder add is passed on: the set-up view goes back to its first step with the error.
  const onComplete = useCallback(async (chosen) => {
    for (const path of chosen) await api.addWatchedFolder(path);
    await reloadFolders();
    startIndexing();
    for (const path of chosen) {
      try {
        await api.indexFolder(path);
      } catch (error) {
        console.error('Index error:', error);
      }
    }
    setIsIndexing(false);
    await refreshFiles();
    await refreshCategories();
    setView('chat');
    await classifyIfKeySet();
  }, [reloadFolders, startIndexing, refreshFiles, refreshCategories, setView, classifyIfKeySet]);

  const onFolderAdd = useCallback(async (path) => {
    await api.addWatchedFolder(path);
    await reloadFolders();
    startIndexing();
    try {
      await api.indexFolder(path);
    } catch (error) {
      console.error('Index error:', error);
    }
    setIsIndexing(false);
    await refreshFiles();
    await classifyIfKeySet();
  }, [reloadFolders, startIndexing, refreshFiles, classifyIfKeySet]);

  const onFolderRemove = useCallback(async (path) => {
    await api.removeWatchedFolder(path);
    await reloadFolders();
    await reloadAllFiles();
  }, [reloadFolders, reloadAllFiles]);

  const onOpenFolder = useCallback((path) => api.openFile(path), []);

  // A failed re-index is logged and also handed back, so the folders view can show it.
  const onReindex = useCallback(async (path) => {
    startIndexing();
    let failure = null;
    try {
      await api.reindexFolder(path);
    } catch (error) {
      console.error('Reindex error:', error);
      failure = error;
    }
    setIsIndexing(false);
    await refreshFiles();
    if (failure !== null) throw failure;
  }, [startIndexing, refreshFiles]);

  const onApiKeyChange = useCallback(async (text) => {
    const key = trimApiKey(text);
    await api.setApiKey(key);
    setApiKeyState(key);
    setClassifyFailure(null);
  }, []);

  const onSelectFile = useCallback((file) => {
    setSelectedFileIds((ids) => (ids.includes(file.id) ? ids.filter((id) => id !== file.id) : [...ids, file.id]));
  }, []);
  const onRemoveSelectedFile = useCallback((id) => setSelectedFileIds((ids) => ids.filter((x) => x !== id)), []);

  // Start: first load, conversation list, progress subscriptions.
  useEffect(() => {
    let alive = true;
    const unlisteners = [];
    const timers = [];
    const later = (fn) => timers.push(setTimeout(() => alive && fn(), kSwitchOffDelayMs));

    // A first load that fails leaves the set-up closed until a retry knows whether folders exist.
    const firstLoad = async () => {
      let watched = null;
      const ok = await loaded('folders', api.getWatchedFolders, (list) => { watched = list ?? []; },
        () => firstLoad());
      if (!alive) return;
      if (ok) setFolders(watched);
      await reloadAllFiles();
      await refreshCategories();
      await refreshApiKey();
      if (!alive) return;
      setFirstLoadDone(true);
      document.documentElement.dataset.ready = 'true';
      if (ok && watched.length > 0 && viewRef.current === 'setup') setViewState('main');
      setFirstLoadFailed(!ok);
      await onRefreshConversations();
      return ok;
    };
    firstLoad();

    const subscribe = async (event, handler) => {
      try {
        const unlisten = await onEvent(event, handler);
        if (alive) unlisteners.push(unlisten);
        else unlisten();
      } catch (error) {
        console.warn(`Could not listen to ${event}:`, errorText(error));
      }
    };
    subscribe('indexing_progress', ({ payload } = {}) => {
      const progress = progressOf(payload);
      if (!progress) return;
      setIsIndexing(true);
      setIndexProgress(progress);
      if (progress.current >= progress.total) {
        later(() => {
          setIsIndexing(false);
          setIndexProgress(null);
          refreshFiles();
        });
      }
    });
    const run = () => {
      if (failureTally.current === null) failureTally.current = { failed: new Set(), firstError: null };
      return failureTally.current;
    };
    subscribe('classify_failed', ({ payload } = {}) => {
      const tally = run();
      // A file that failed is taken again by the run's next batch: count it once.
      tally.failed.add(payload?.file_id ?? tally.failed.size);
      if (tally.firstError === null && typeof payload?.error === 'string') tally.firstError = payload.error;
    });
    subscribe('classify_progress', ({ payload } = {}) => {
      const batch = progressOf(payload);
      if (!batch) return;
      const progress = runProgress(classifyRunRef.current, batch);
      const tally = run();
      setIsClassifying(true);
      setClassifyProgress(progress);
      if (progress.current >= progress.total) {
        failureTally.current = null;
        if (tally.failed.size > 0) {
          const files = classifyRunRef.current?.expected || progress.total;
          setClassifyFailure({ text: classifyFailureText(tally.failed.size, Math.max(files, tally.failed.size), tally.firstError),
            raw: tally.firstError ?? '' });
        }
        later(() => {
          setIsClassifying(false);
          refreshFiles();
        });
      }
    });
    return () => {
      alive = false;
      timers.forEach(clearTimeout);
      unlisteners.forEach((unlisten) => unlisten());
    };
  }, []);

  // The conversation list is reloaded whenever the AI Search view is entered; the key is asked
  // for on every change of view, so that a key set elsewhere shows its actions here.
  const previousView = useRef(view);
  useEffect(() => {
    if (view === 'chat' && previousView.current !== 'chat') onRefreshConversations();
    if (previousView.current !== view) refreshApiKey();
    previousView.current = view;
  }, [view]);

  // While the back end cannot be reached, the failed load is retried until it answers; then the
  // lists are loaded again, since anything may have changed meanwhile.
  const unreachable = loadFailure !== null && isUnreachable(loadFailure.error);
  useReconnect(unreachable, async () => {
    if (!(await loadFailure.retry())) return;
    if (loadFailure.what !== 'folders') await reloadFolders();
    await refreshFiles();
    await refreshCategories();
    await refreshApiKey();
    onRefreshConversations();
  });
  const notices = html`
    ${loadFailure && html`<${ErrorNotice} testId="load-error" error=${loadFailure.error} onRetry=${() => loadFailure.retry()}
      title=${unreachable ? '' : `Could not load the ${loadFailure.what}.`} />`}
    ${classifyFailure && html`<${ErrorNotice} testId="classify-error" text=${classifyFailure.text}
      raw=${classifyFailure.raw} onDismiss=${() => setClassifyFailure(null)} />`}`;

  const selectedFiles = useMemo(() => selectedRecords(selectedFileIds, files), [files, selectedFileIds]);
  // A file the library hides (a deleted one) leaves the selection.
  useEffect(() => {
    setSelectedFileIds((ids) => {
      const kept = withoutHidden(ids, files);
      return kept.length === ids.length ? ids : kept;
    });
  }, [files]);
  const selectedFile = selectedFiles.length > 0 ? selectedFiles[selectedFiles.length - 1] : null;
  const fileCount = useMemo(() => visibleFiles(files).length, [files]);

  if (view === 'setup') {
    // No sidebar here, but the progress banners show above the set-up view as above any other.
    return html`<div class="app-shell" data-view="setup" data-first-load=${firstLoadDone ? 'done' : 'pending'}>
      <${Banners} isIndexing=${isIndexing} indexProgress=${indexProgress}
        isClassifying=${isClassifying} classifyProgress=${classifyProgress} />
      ${firstLoadFailed ? html`<main class="setup-screen"><div class="setup-notices">${notices}</div></main>` : html`
        ${(loadFailure || classifyFailure) && html`<div class="setup-notices">${notices}</div>`}
        ${firstLoadDone && html`<${SetupView} onComplete=${onComplete} progress=${indexProgress} hasKey=${apiKey.trim() !== ''} />`}`}
    </div>`;
  }

  const libraryProps = { files, categories, refreshFiles, refreshCategories, apiKey };
  const filesProps = { ...libraryProps, classifyAll };
  let content;
  switch (view) {
    case 'main':
      content = html`<${DashboardView} files=${files} categories=${categories} folders=${folders} setView=${setView} />`;
      break;
    case 'files':
      content = html`<${FilesView} ...${filesProps} folders=${folders} selectedFileIds=${selectedFileIds} onSelectFile=${onSelectFile}
        onClassifyFailure=${onClassifyFailure} onOpenSettings=${() => setView('settings')} />`;
      break;
    case 'folders':
      content = html`<${FoldersView} folders=${folders} files=${files} onFolderAdd=${onFolderAdd}
        onFolderRemove=${onFolderRemove} onOpenFolder=${onOpenFolder} onReindex=${onReindex} />`;
      break;
    case 'categories':
      content = html`<${CategoriesView} ...${libraryProps} />`;
      break;
    case 'activity':
      content = html`<${ActivityView} />`;
      break;
    case 'settings':
      content = html`<${SettingsView} apiKey=${apiKey} onApiKeyChange=${onApiKeyChange} theme=${theme} setTheme=${setTheme} />`;
      break;
    default:
      content = null;
  }
  // AI Search stays mounted, only hidden, while another view shows: an answer that arrives
  // meanwhile lands in its conversation and is saved, and shows when the user comes back.
  const chat = html`<${ChatView} key="chat" hidden=${view !== 'chat'} ...${libraryProps} folders=${folders}
    selectedFiles=${selectedFiles} selectedFile=${selectedFile} selectedFileIds=${selectedFileIds}
    onSelectFile=${onSelectFile} onRemoveSelectedFile=${onRemoveSelectedFile} activeConversationId=${activeConversationId}
    onConversationChange=${setActiveConversationId} onConversationSaved=${onConversationSaved}
    conversations=${conversations} conversationsLoading=${conversationsLoading}
    onRefreshConversations=${onRefreshConversations} />`;

  return html`
    <div class="app-shell" data-view=${view} data-first-load=${firstLoadDone ? 'done' : 'pending'}>
      <${Sidebar} view=${view} setView=${setView} fileCount=${fileCount} isClassifying=${isClassifying}
        classifyProgress=${classifyProgress} theme=${theme} setTheme=${setTheme} />
      <main class="app-main">
        <div class="app-content">
          <${Banners} isIndexing=${isIndexing} indexProgress=${indexProgress}
            isClassifying=${isClassifying} classifyProgress=${classifyProgress} />
          ${notices}
          ${content && html`<div class="page-enter" key=${view}>${content}</div>`}
          ${chat}
        </div>
      </main>
    </div>`;
}
