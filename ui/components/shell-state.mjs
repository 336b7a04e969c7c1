// The shell's state and what changes it: the lists the views share and their loading, the
// selection, the indexing and classification runs and their progress events, the conversation
// list, the first load, the reconnection after the back end was gone and the notice of a library
// the back end replaced.
import { useCallback, useEffect, useMemo, useRef, useState } from '../vendor/hooks.mjs';
import { api, errorText, onEvent } from '../api.mjs';
import { selectedRecords, visibleFiles, withoutHidden } from '../lib/library.mjs';
import { progressOf } from '../lib/progress.mjs';
import {
  classifyInBatches, classifyRun, countFailure, countSuccess, dismissFailures, endRun, failureNotice, failureTally, noteHandled,
  runProgress,
} from '../lib/classify.mjs';
import { trimApiKey } from '../lib/api_key.mjs';
import { newestFirst, withSaved } from '../lib/conversations.mjs';
import { isUnreachable, libraryRepairedText, plainError } from '../lib/errors.mjs';
import { useReconnect } from './notice.mjs';

const kSwitchOffDelayMs = 200;

// Folders, files and categories as the back end last gave them.
export function useLibraryLists() {
  const [folders, setFolders] = useState([]);
  const [files, setFiles] = useState([]);
  const [categories, setCategories] = useState([]);
  // A library load that failed ({what, error, retry}), shown until a load of the same succeeds.
  const [loadFailure, setLoadFailure] = useState(null);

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
  const refreshCategories = useCallback(
    () => loaded('categories', api.getCategories, setCategories, () => refreshCategories()), [loaded]);
  const reloadFolders = useCallback(
    () => loaded('folders', api.getWatchedFolders, (list) => setFolders(list ?? []), () => reloadFolders()), [loaded]);

  return { folders, setFolders, files, categories, loadFailure, loaded, refreshFiles, refreshCategories, reloadFolders };
}

export function useApiKey() {
  const [apiKey, setApiKey] = useState('');

  // The key the back end holds, whichever page session set it.
  const refreshApiKey = useCallback(async () => {
    try {
      const key = (await api.getApiKey()) ?? '';
      setApiKey((current) => (String(key) === current ? current : String(key)));
    } catch {
      // The settings view and the load notice speak of an unreachable back end.
    }
  }, []);

  return { apiKey, setApiKey, refreshApiKey };
}

// The saved conversations, the last changed first, and the one AI Search shows.
export function useConversationList() {
  const [conversations, setConversations] = useState([]);
  const [conversationsLoading, setConversationsLoading] = useState(false);
  const [activeConversationId, setActiveConversationId] = useState(null);

  const onRefreshConversations = useCallback(async () => {
    setConversationsLoading(true);
    try {
      const list = await api.listConversations();
      setConversations(newestFirst(list));
    } catch (error) {
      console.error('Failed to load conversations:', error);
    }
    setConversationsLoading(false);
  }, []);

  const onConversationSaved = useCallback((summary) => {
    setConversations((list) => withSaved(list, summary));
  }, []);

  return {
    conversations, conversationsLoading, activeConversationId, setActiveConversationId, onRefreshConversations,
    onConversationSaved,
  };
}

// The indexing and classification runs: whether one runs, its progress, and the notice of a
// classification that did not run or left files unclassified ({text, raw}): it counts the files a
// failure still leaves unclassified and goes when none is left or the user dismisses it.
export function useRuns({ files, refreshFiles }) {
  const [isIndexing, setIsIndexing] = useState(false);
  const [indexProgress, setIndexProgress] = useState(null);
  const [isClassifying, setIsClassifying] = useState(false);
  const [classifyProgress, setClassifyProgress] = useState({ current: 0, total: 0 });
  const [classifyError, setClassifyError] = useState(null); // a run that did not run at all
  const filesRef = useRef(files);
  filesRef.current = files;
  // The classification run in progress, whose batches' events the banner shows as one progress.
  const classifyRunRef = useRef(null);
  const failures = useRef(failureTally());
  // The tally changes outside the state; a new count is drawn on the next render.
  const [failuresSeen, setFailuresSeen] = useState(0);
  const failuresChanged = useCallback(() => setFailuresSeen((n) => n + 1), []);
  const classifyFailure = useMemo(
    () => classifyError ?? failureNotice(failures.current, files), [classifyError, files, failuresSeen]);
  const setClassifyFailure = useCallback((notice) => {
    setClassifyError(notice);
    if (notice === null) {
      dismissFailures(failures.current);
      failuresChanged();
    }
  }, [failuresChanged]);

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
      const taken = await classifyInBatches(() => api.classifyAllUnclassified(), run);
      setClassifyError(null);
      return taken;
    } finally {
      if (classifyRunRef.current === run) classifyRunRef.current = null;
      endRun(failures.current, Math.max(run.expected, run.handled.size));
      failuresChanged();
    }
  }, [failuresChanged]);

  const onClassifyFailure = useCallback((error) => {
    const { text, raw } = plainError(error);
    setClassifyError({ text: `Classification did not run. ${text}`, raw });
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

  return {
    isIndexing, setIsIndexing, indexProgress, setIndexProgress, isClassifying, setIsClassifying, classifyProgress,
    setClassifyProgress, classifyFailure, setClassifyFailure, classifyRunRef, failures, failuresChanged, startIndexing,
    classifyAll,
    onClassifyFailure, classifyIfKeySet,
  };
}

// What the set-up, folders and settings views ask of the shell.
export function useLibraryActions(lists, runs, { setView, setApiKey }) {
  const { reloadFolders, refreshFiles, refreshCategories } = lists;
  const { startIndexing, setIsIndexing, classifyIfKeySet, setClassifyFailure } = runs;

  // Under one indexing banner; a folder whose run fails is logged and the others go on.
  const indexEach = async (paths) => {
    startIndexing();
    for (const path of paths) {
      try {
        await api.indexFolder(path);
      } catch (error) {
        console.error('Index error:', error);
      }
    }
    setIsIndexing(false);
  };

  // A failed folder add is passed on: the set-up view goes back to its first step with the error.
  const onComplete = useCallback(async (chosen) => {
    for (const path of chosen) await api.addWatchedFolder(path);
    await reloadFolders();
    await indexEach(chosen);
    await refreshFiles();
    await refreshCategories();
    setView('chat');
    await classifyIfKeySet();
  }, [reloadFolders, startIndexing, refreshFiles, refreshCategories, setView, classifyIfKeySet]);

  const onFolderAdd = useCallback(async (path) => {
    await api.addWatchedFolder(path);
    await reloadFolders();
    await indexEach([path]);
    await refreshFiles();
    await classifyIfKeySet();
  }, [reloadFolders, startIndexing, refreshFiles, classifyIfKeySet]);

  const onFolderRemove = useCallback(async (path) => {
    await api.removeWatchedFolder(path);
    await reloadFolders();
    await refreshFiles();
  }, [reloadFolders, refreshFiles]);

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
    setApiKey(key);
    setClassifyFailure(null);
  }, []);

  return { onComplete, onFolderAdd, onFolderRemove, onOpenFolder, onReindex, onApiKeyChange };
}

// The first load: folders, files, categories, the key, then the conversation list. A first load
// that fails leaves the set-up closed until a retry knows whether folders exist; with folders the
// shell leaves the set-up for the dashboard.
export function useFirstLoad(lists, { refreshApiKey, onRefreshConversations, viewRef, setView }) {
  const [firstLoadDone, setFirstLoadDone] = useState(false);
  const [firstLoadFailed, setFirstLoadFailed] = useState(false);
  const { loaded, setFolders, refreshFiles, refreshCategories } = lists;

  useEffect(() => {
    let alive = true;
    const firstLoad = async () => {
      let watched = null;
      const ok = await loaded('folders', api.getWatchedFolders, (list) => { watched = list ?? []; },
        () => firstLoad());
      if (!alive) return;
      if (ok) setFolders(watched);
      await refreshFiles();
      await refreshCategories();
      await refreshApiKey();
      if (!alive) return;
      setFirstLoadDone(true);
      document.documentElement.dataset.ready = 'true';
      if (ok && watched.length > 0 && viewRef.current === 'setup') setView('main');
      setFirstLoadFailed(!ok);
      await onRefreshConversations();
      return ok;
    };
    firstLoad();
    return () => {
      alive = false;
    };
  }, []);

  return { firstLoadDone, firstLoadFailed };
}

// Subscribes `handler` to `event` for as long as `live.alive`; a failure to subscribe is logged.
async function subscribe(live, event, handler) {
  try {
    const unlisten = await onEvent(event, handler);
    if (live.alive) live.unlisteners.push(unlisten);
    else unlisten();
  } catch (error) {
    console.warn(`Could not listen to ${event}:`, errorText(error));
  }
}

// Subscriptions made once and dropped with the shell; `live` holds them and their handlers' timers.
function useSubscriptions(subscribeAll) {
  useEffect(() => {
    const live = { alive: true, unlisteners: [], timers: [] };
    subscribeAll(live, (event, handler) => subscribe(live, event, handler));
    return () => {
      live.alive = false;
      live.timers.forEach(clearTimeout);
      live.unlisteners.forEach((unlisten) => unlisten());
    };
  }, []);
}

// The back end's progress events. A finished run's banner stays a moment before it goes, and the
// files are loaded again then.
export function useProgressEvents(runs, refreshFiles) {
  const { setIsIndexing, setIndexProgress, setIsClassifying, setClassifyProgress } = runs;
  const { classifyRunRef, failures, failuresChanged } = runs;

  useSubscriptions((live, on) => {
    const later = (fn) => live.timers.push(setTimeout(() => live.alive && fn(), kSwitchOffDelayMs));
    on('indexing_progress', ({ payload } = {}) => {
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
    on('classify_failed', ({ payload } = {}) => {
      countFailure(failures.current, payload);
      noteHandled(classifyRunRef.current, payload?.file_id);
    });
    // A file that failed before and is classified now leaves the notice at once.
    on('file_classified', ({ payload } = {}) => {
      countSuccess(failures.current, payload);
      noteHandled(classifyRunRef.current, payload?.file_id);
      failuresChanged();
    });
    on('classify_progress', ({ payload } = {}) => {
      const batch = progressOf(payload);
      if (!batch) return;
      const run = classifyRunRef.current;
      const progress = runProgress(run, batch);
      setIsClassifying(true);
      setClassifyProgress(progress);
      // A run of ours ends with its last batch; another's (a re-index) with its batch.
      if (progress.current >= progress.total && batch.current >= batch.total) {
        if (!run) {
          endRun(failures.current, progress.total);
          failuresChanged();
        }
        later(() => {
          setIsClassifying(false);
          refreshFiles();
        });
      }
    });
  });
}

// A damaged library that the back end replaced while it served: the words of the notice, shown
// until dismissed, and the lists loaded again from the new library.
export function useLibraryRepairs({ reloadFolders, refreshFiles, refreshCategories }) {
  const [repairedText, setRepairedText] = useState(null);
  useSubscriptions((live, on) => {
    on('library_repaired', ({ payload } = {}) => {
      if (!live.alive) return;
      setRepairedText(libraryRepairedText(payload));
      reloadFolders();
      refreshFiles();
      refreshCategories();
    });
  });
  return { repairedText, dismissRepaired: useCallback(() => setRepairedText(null), []) };
}

// The conversation list is reloaded whenever the AI Search view is entered; the key is asked
// for on every change of view, so that a key set elsewhere shows its actions here.
export function useViewChanges(view, { onRefreshConversations, refreshApiKey }) {
  const previousView = useRef(view);
  useEffect(() => {
    if (view === 'chat' && previousView.current !== 'chat') onRefreshConversations();
    if (previousView.current !== view) refreshApiKey();
    previousView.current = view;
  }, [view]);
}

// While the back end cannot be reached, the failed load is retried until it answers; then the
// lists are loaded again, since anything may have changed meanwhile. Answers whether it is
// unreachable.
export function useReconnectLists(lists, { refreshApiKey, onRefreshConversations }) {
  const { loadFailure, reloadFolders, refreshFiles, refreshCategories } = lists;
  const unreachable = loadFailure !== null && isUnreachable(loadFailure.error);
  useReconnect(unreachable, async () => {
    if (!(await loadFailure.retry())) return;
    if (loadFailure.what !== 'folders') await reloadFolders();
    await refreshFiles();
    await refreshCategories();
    await refreshApiKey();
    onRefreshConversations();
  });
  return unreachable;
}

// The selected files, in the order they were selected; the last one is the selected file.
export function useSelection(files) {
  const [selectedFileIds, setSelectedFileIds] = useState([]);

  const onSelectFile = useCallback((file) => {
    setSelectedFileIds((ids) => (ids.includes(file.id) ? ids.filter((id) => id !== file.id) : [...ids, file.id]));
  }, []);
  const onRemoveSelectedFile = useCallback((id) => setSelectedFileIds((ids) => ids.filter((x) => x !== id)), []);

  const selectedFiles = useMemo(() => selectedRecords(selectedFileIds, files), [files, selectedFileIds]);
  // A file the library hides (a deleted one) leaves the selection.
  useEffect(() => {
    setSelectedFileIds((ids) => {
      const kept = withoutHidden(ids, files);
      return kept.length === ids.length ? ids : kept;
    });
  }, [files]);
  const selectedFile = selectedFiles.length > 0 ? selectedFiles[selectedFiles.length - 1] : null;

  return { selectedFileIds, onSelectFile, onRemoveSelectedFile, selectedFiles, selectedFile };
}
