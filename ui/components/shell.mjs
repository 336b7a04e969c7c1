// The application shell: the rail, the banners and notices, and the view the rail chose; AI
// Search stays mounted under the others. Its state (the lists the views share, the first load,
// progress events, the operations that start indexing and classification) is in shell-state.mjs.
import { html } from '../html.mjs';
import { useCallback, useEffect, useMemo, useRef, useState } from '../vendor/hooks.mjs';
import { applyTheme, currentTheme } from '../theme.mjs';
import { visibleFiles } from '../lib/library.mjs';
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
import { ErrorNotice } from './notice.mjs';
import {
  useApiKey, useConversationList, useFirstLoad, useLibraryActions, useLibraryLists, useLibraryRepairs, useProgressEvents,
  useReconnectLists, useRuns, useSelection, useViewChanges,
} from './shell-state.mjs';

function Notices({ loadFailure, unreachable, classifyFailure, onDismissClassifyFailure, repairedText, onDismissRepaired }) {
  return html`
    ${repairedText && html`<${ErrorNotice} testId="library-repaired" title="The library was repaired." text=${repairedText}
      onDismiss=${onDismissRepaired} />`}
    ${loadFailure && html`<${ErrorNotice} testId="load-error" error=${loadFailure.error} onRetry=${() => loadFailure.retry()}
      title=${unreachable ? '' : `Could not load the ${loadFailure.what}.`} />`}
    ${classifyFailure && html`<${ErrorNotice} testId="classify-error" text=${classifyFailure.text}
      raw=${classifyFailure.raw} onDismiss=${onDismissClassifyFailure} />`}`;
}

// Shown while the first load waits for the back end, which on a large library can take a while:
// never an empty window.
function Opening() {
  return html`
    <main class="setup-screen">
      <div class="opening" role="status" data-testid="opening-status">
        <span class="spinner large" aria-hidden="true"></span>
        <h1>Quelvora</h1>
        <p>Opening the library…</p>
      </div>
    </main>`;
}

// The view the rail chose, entered afresh at each change; nothing for AI Search, which is always there.
function Page({ view, lists, runs, actions, selection, apiKey, setView, theme, setTheme }) {
  const { files, categories, folders, refreshFiles, refreshCategories } = lists;
  const libraryProps = { files, categories, refreshFiles, refreshCategories, apiKey };
  let content;
  switch (view) {
    case 'main':
      content = html`<${DashboardView} files=${files} categories=${categories} folders=${folders} setView=${setView} />`;
      break;
    case 'files':
      content = html`<${FilesView} ...${libraryProps} classifyAll=${runs.classifyAll} folders=${folders}
        selectedFileIds=${selection.selectedFileIds} onSelectFile=${selection.onSelectFile}
        onClassifyFailure=${runs.onClassifyFailure} onOpenSettings=${() => setView('settings')} />`;
      break;
    case 'folders':
      content = html`<${FoldersView} folders=${folders} files=${files} onFolderAdd=${actions.onFolderAdd}
        onFolderRemove=${actions.onFolderRemove} onOpenFolder=${actions.onOpenFolder} onReindex=${actions.onReindex} />`;
      break;
    case 'categories':
      content = html`<${CategoriesView} ...${libraryProps} />`;
      break;
    case 'activity':
      content = html`<${ActivityView} />`;
      break;
    case 'settings':
      content = html`<${SettingsView} apiKey=${apiKey} onApiKeyChange=${actions.onApiKeyChange} theme=${theme} setTheme=${setTheme} />`;
      break;
    default:
      content = null;
  }
  return content && html`<div class="page-enter" key=${view}>${content}</div>`;
}

// A run that ends often takes the focus with it (the set-up's button, a folder's Re-index): the
// focus goes to the composer of AI Search or else to the view's heading, unless the user put it
// somewhere that is still there. So too when the set-up hands over to AI Search after its run.
function useFocusAfterRun(running, view) {
  const was = useRef({ running, view });
  useEffect(() => {
    const ended = was.current.running && !running;
    const left = was.current.view !== view;
    was.current = { running, view };
    if (!ended && !left) return undefined;
    const frame = requestAnimationFrame(() => {
      const now = document.activeElement;
      if (now && now !== document.body && now.isConnected) return;
      const target = document.querySelector('.chat-view .composer-input:not(:disabled)')
        ?? document.querySelector('.app-content h1, .setup-screen h1');
      if (!target) return;
      if (target.tagName === 'H1') target.setAttribute('tabindex', '-1');
      target.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [running, view]);
}

export function App() {
  const [view, setViewState] = useState('setup');
  const [theme, setThemeState] = useState(currentTheme);
  const viewRef = useRef(view);
  viewRef.current = view;
  const setView = useCallback((next) => setViewState(next), []);
  const setTheme = useCallback((next) => setThemeState(applyTheme(next)), []);

  const lists = useLibraryLists();
  const { apiKey, setApiKey, refreshApiKey } = useApiKey();
  const chats = useConversationList();
  const { onRefreshConversations } = chats;
  const runs = useRuns(lists);
  const actions = useLibraryActions(lists, runs, { setView, setApiKey });
  const { firstLoadDone, firstLoadFailed } = useFirstLoad(lists, { refreshApiKey, onRefreshConversations, viewRef, setView });
  useProgressEvents(runs, lists.refreshFiles);
  const { repairedText, dismissRepaired } = useLibraryRepairs(lists);
  useViewChanges(view, { onRefreshConversations, refreshApiKey });
  const unreachable = useReconnectLists(lists, { refreshApiKey, onRefreshConversations });
  const selection = useSelection(lists.files);
  const fileCount = useMemo(() => visibleFiles(lists.files).length, [lists.files]);

  const { files, categories, folders, loadFailure, refreshFiles, refreshCategories } = lists;
  const { isIndexing, indexProgress, isClassifying, classifyProgress, classifyFailure } = runs;
  useFocusAfterRun(isIndexing, view);
  const banners = html`<${Banners} isIndexing=${isIndexing} indexProgress=${indexProgress}
    isClassifying=${isClassifying} classifyProgress=${classifyProgress} />`;
  const notices = html`<${Notices} loadFailure=${loadFailure} unreachable=${unreachable} classifyFailure=${classifyFailure}
    onDismissClassifyFailure=${() => runs.setClassifyFailure(null)} repairedText=${repairedText}
    onDismissRepaired=${dismissRepaired} />`;
  const firstLoad = firstLoadDone ? 'done' : 'pending';

  if (view === 'setup') {
    // No sidebar here, but the progress banners show above the set-up view as above any other.
    return html`<div class="app-shell" data-view="setup" data-first-load=${firstLoad}>
      ${banners}
      ${firstLoadFailed ? html`<main class="setup-screen"><div class="setup-notices">${notices}</div></main>` : html`
        ${(loadFailure || classifyFailure || repairedText) && html`<div class="setup-notices">${notices}</div>`}
        ${firstLoadDone
          ? html`<${SetupView} onComplete=${actions.onComplete} progress=${indexProgress} hasKey=${apiKey.trim() !== ''} />`
          : html`<${Opening} />`}`}
    </div>`;
  }

  // AI Search stays mounted, only hidden, while another view shows: an answer that arrives
  // meanwhile lands in its conversation and is saved, and shows when the user comes back.
  return html`
    <div class="app-shell" data-view=${view} data-first-load=${firstLoad}>
      <${Sidebar} view=${view} setView=${setView} fileCount=${fileCount} isClassifying=${isClassifying}
        classifyProgress=${classifyProgress} theme=${theme} setTheme=${setTheme} />
      <main class="app-main">
        <div class="app-content">
          ${banners}
          ${notices}
          <${Page} view=${view} lists=${lists} runs=${runs} actions=${actions} selection=${selection} apiKey=${apiKey}
            setView=${setView} theme=${theme} setTheme=${setTheme} />
          <${ChatView} key="chat" hidden=${view !== 'chat'} files=${files} categories=${categories}
            refreshFiles=${refreshFiles} refreshCategories=${refreshCategories} apiKey=${apiKey} folders=${folders}
            selectedFiles=${selection.selectedFiles} selectedFile=${selection.selectedFile}
            selectedFileIds=${selection.selectedFileIds} onSelectFile=${selection.onSelectFile}
            onRemoveSelectedFile=${selection.onRemoveSelectedFile} activeConversationId=${chats.activeConversationId}
            onConversationChange=${chats.setActiveConversationId} onConversationSaved=${chats.onConversationSaved}
            conversations=${chats.conversations} conversationsLoading=${chats.conversationsLoading}
            onRefreshConversations=${onRefreshConversations} />
        </div>
      </main>
    </div>`;
}
