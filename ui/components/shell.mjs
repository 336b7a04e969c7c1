// The application shell: the lists the views share, the first load, progress events, banners and
// the operations that start indexing and classification.
import { html } from '../html.mjs';
import { useCallback, useEffect, useMemo, useRef, useState } from '../vendor/hooks.mjs';
import { api, errorText, onEvent } from '../api.mjs';
import { applyTheme, currentTheme } from '../theme.mjs';
import { selectedRecords, visibleFiles, withoutHidden } from '../lib/library.mjs';
import { progressOf } from '../lib/progress.mjs';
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
  const viewRef = useRef(view);
  viewRef.current = view;

  const setView = useCallback((next) => setViewState(next), []);
  const setTheme = useCallback((next) => setThemeState(applyTheme(next)), []);

  const refreshFiles = useCallback(async () => {
    try {
      setFiles(await api.listLibraryFiles());
    } catch (error) {
      console.error('Failed to refresh files:', error);
    }
  }, []);

  const reloadAllFiles = useCallback(async () => {
    try {
      setFiles(await api.listLibraryFiles());
    } catch (error) {
      console.error('Failed to load files:', error);
    }
  }, []);

  const refreshCategories = useCallback(async () => {
    try {
      setCategories(await api.getCategories());
    } catch (error) {
      console.error('Failed to refresh categories:', error);
    }
  }, []);

  const reloadFolders = useCallback(async () => {
    try {
      setFolders(await api.getWatchedFolders());
    } catch (error) {
      console.error('Failed to load watched folders:', error);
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
      await api.classifyAllUnclassified();
    } catch (error) {
      console.error('Classify error:', error);
    }
    setIsClassifying(false);
    await refreshFiles();
  }, [refreshFiles]);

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

    (async () => {
      let watched = [];
      try {
        watched = (await api.getWatchedFolders()) ?? [];
      } catch (error) {
        console.error('Failed to load watched folders:', error);
      }
      if (!alive) return;
      setFolders(watched);
      await reloadAllFiles();
      await refreshCategories();
      if (!alive) return;
      setFirstLoadDone(true);
      document.documentElement.dataset.ready = 'true';
      if (watched.length > 0 && viewRef.current === 'setup') setViewState('main');
      await onRefreshConversations();
    })();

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
    subscribe('classify_progress', ({ payload } = {}) => {
      const progress = progressOf(payload);
      if (!progress) return;
      setIsClassifying(true);
      setClassifyProgress({ current: progress.current, total: progress.total });
      if (progress.current >= progress.total) {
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

  // The conversation list is reloaded whenever the AI Search view is entered.
  const previousView = useRef(view);
  useEffect(() => {
    if (view === 'chat' && previousView.current !== 'chat') onRefreshConversations();
    previousView.current = view;
  }, [view]);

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
      <${SetupView} onComplete=${onComplete} />
    </div>`;
  }

  const libraryProps = { files, categories, refreshFiles, refreshCategories, apiKey };
  let content;
  switch (view) {
    case 'main':
      content = html`<${DashboardView} files=${files} categories=${categories} folders=${folders} setView=${setView} />`;
      break;
    case 'files':
      content = html`<${FilesView} ...${libraryProps} folders=${folders} selectedFileIds=${selectedFileIds} onSelectFile=${onSelectFile} />`;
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
      content = html`<${ChatView} ...${libraryProps} folders=${folders} selectedFiles=${selectedFiles}
        selectedFile=${selectedFile} selectedFileIds=${selectedFileIds} onSelectFile=${onSelectFile}
        onRemoveSelectedFile=${onRemoveSelectedFile} activeConversationId=${activeConversationId}
        onConversationChange=${setActiveConversationId} onConversationSaved=${onConversationSaved}
        conversations=${conversations} conversationsLoading=${conversationsLoading}
        onRefreshConversations=${onRefreshConversations} />`;
  }

  return html`
    <div class="app-shell" data-view=${view} data-first-load=${firstLoadDone ? 'done' : 'pending'}>
      <${Sidebar} view=${view} setView=${setView} fileCount=${fileCount} isClassifying=${isClassifying}
        classifyProgress=${classifyProgress} theme=${theme} setTheme=${setTheme} />
      <main class="app-main">
        <div class="app-content">
          <${Banners} isIndexing=${isIndexing} indexProgress=${indexProgress}
            isClassifying=${isClassifying} classifyProgress=${classifyProgress} />
          <div class="page-enter" key=${view}>${content}</div>
        </div>
      </main>
    </div>`;
}
