// The AI Search view: the conversation with the agent, its searches and proposed operations, the
// batch that carries out the confirmed ones, autosave and the list of saved conversations.
//
// Every await checks that its work still belongs to what the view shows: a request by its id
// (stopping or resetting abandons it), a save or load by the epoch that each reset and load raise.
import { html } from '../html.mjs';
import { useCallback, useEffect, useRef, useState } from '../vendor/hooks.mjs';
import { api } from '../api.mjs';
import { Icon } from '../components/icons.mjs';
import { Composer, ConversationList, MessageList, ReviewPanel } from '../components/chat-parts.mjs';
import {
  composeAgentRequest, contextFiles, effectiveShownFile, errorReplyText, greetingMessage, kCancelledReviewText,
  kSelectFirstText, kStoppedText, makeMessage, noResultText, proposalText, randomId, refersToFile, replyText,
  resultRefs, retargetOperations, searchResultFiles,
} from '../lib/chat.mjs';
import {
  batchTitle, deletedText, deleteQuestion, failureReport, hasUserText, kNewChatQuestion, kOpenOtherQuestion,
  loadedConversation, loadFailureText, savePayload, successReport,
} from '../lib/conversations.mjs';
import { shownText } from '../lib/bidi.mjs';
import { plainError, reportedError } from '../lib/errors.mjs';
import { knownRecords, operationRefusal, trashedCount, trashedFileIds } from '../lib/review.mjs';

const kSaveDelayMs = 300;
const kStatusMs = 3000;

function StatusLine({ saving, loading, status, pendingSave }) {
  let text = '';
  let kind = '';
  if (saving) text = 'Saving to history…';
  else if (loading) text = 'Loading conversation…';
  else if (status) [text, kind] = [status.message, status.kind];
  else if (pendingSave) text = 'Auto-saving to history…';
  return html`<span class=${`chat-status ${kind}`} data-testid="chat-status" role="status">${shownText(text)}</span>`;
}

export function ChatView(props) {
  const {
    files, categories, folders, refreshFiles, selectedFiles, selectedFileIds, onSelectFile, onRemoveSelectedFile,
    activeConversationId, onConversationChange, onConversationSaved, conversations, conversationsLoading,
    onRefreshConversations,
  } = props;

  const [messages, setMessages] = useState(() => [greetingMessage()]);
  const [input, setInput] = useState('');
  const [busy, setBusy] = useState(false);
  const [loading, setLoading] = useState(false);
  const [currentId, setCurrentId] = useState(null);
  const [title, setTitle] = useState('');
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState(null);
  const [shownFile, setShownFile] = useState(null);
  const [lastResults, setLastResults] = useState([]);
  const [review, setReview] = useState(null); // {messageId, ticked: Set of indexes, executing}
  const [search, setSearch] = useState('');
  const [expandedIds, setExpandedIds] = useState(() => new Set());

  // Read after awaits, so they must be current at once rather than at the next render.
  const requestCounter = useRef(0);
  const activeRequest = useRef(null);
  const changeCounter = useRef(0);
  const epoch = useRef(0);
  const currentIdRef = useRef(null);
  const loadingRef = useRef(false);
  const savingRef = useRef(false);
  const saveInFlight = useRef(null);
  const failedSaveAt = useRef(-1); // the change count a save failed at: no retry until the next change

  const shown = effectiveShownFile(shownFile, files);

  const setCurrent = useCallback((id) => {
    currentIdRef.current = id;
    setCurrentId(id);
  }, []);
  const setLoadingBoth = useCallback((value) => {
    loadingRef.current = value;
    setLoading(value);
  }, []);

  const markChanged = useCallback(() => {
    changeCounter.current += 1;
    setDirty(true);
    setStatus(null);
  }, []);

  const addMessage = useCallback((role, text, extra = {}) => {
    const message = makeMessage(role, text, extra);
    setMessages((list) => [...list, message]);
    markChanged();
    return message;
  }, [markChanged]);

  // A new conversation: the greeting alone. A request in flight is abandoned, not cancelled.
  const reset = useCallback(() => {
    epoch.current += 1;
    activeRequest.current = null;
    changeCounter.current = 0;
    failedSaveAt.current = -1;
    setBusy(false);
    setMessages([greetingMessage()]);
    setInput('');
    setCurrent(null);
    setTitle('');
    setDirty(false);
    setStatus(null);
    setShownFile(null);
    setLastResults([]);
    setReview(null);
    setExpandedIds(new Set());
    setLoadingBoth(false);
  }, [setCurrent, setLoadingBoth]);

  const stop = useCallback((withMessage) => {
    if (activeRequest.current === null) return;
    activeRequest.current = null;
    setBusy(false);
    api.cancelAiRequest().catch((error) => console.error('Failed to cancel AI request:', error));
    if (withMessage) addMessage('assistant', kStoppedText);
  }, [addMessage]);

  // ---- Sending ----

  const actOn = async (action, isActive) => {
    const type = action.action_type;
    if (type === 'search') {
      let found;
      if ((action.context_file_ids ?? []).length > 0) {
        found = contextFiles(await api.getAllFiles(), action);
      } else {
        const query = action.search_query ? action.search_query : '';
        found = searchResultFiles(await api.searchFiles(query, action.filters ?? null, action.apply_keyword_filter));
      }
      if (!isActive()) return;
      setLastResults(resultRefs(found));
      if (found.length > 0) setShownFile(found[0]);
      addMessage('assistant', found.length === 0 ? noResultText(action) : replyText(action), { action, searchResults: found });
    } else if (type === 'answer') {
      addMessage('assistant', replyText(action), { action });
    } else if ((action.file_operations ?? []).length > 0) {
      const id = randomId();
      setReview({ messageId: id, ticked: new Set(action.file_operations.map((_, i) => i)), executing: false });
      addMessage('assistant', proposalText(action), { action, id });
    } else {
      addMessage('assistant', replyText(action), { action });
    }
  };

  const send = async () => {
    if (input.trim() === '' || activeRequest.current !== null || loadingRef.current) return;
    const request = input.trim();
    if (refersToFile(request) && selectedFiles.length === 0 && !shown) {
      addMessage('assistant', kSelectFirstText);
      return;
    }
    const context = { messages, selectedFiles, lastResults, folders, files, shownFile: shown };
    const selection = selectedFiles;
    setInput('');
    addMessage('user', request);
    requestCounter.current += 1;
    const id = requestCounter.current;
    activeRequest.current = id;
    setBusy(true);
    const isActive = () => activeRequest.current === id;
    try {
      const answer = await api.runAgent(composeAgentRequest(request, context));
      if (!isActive()) return;
      await actOn(retargetOperations(answer, request, selection, shown), isActive);
    } catch (error) {
      if (isActive()) {
        const { text, raw } = plainError(error);
        addMessage('assistant', errorReplyText(text), raw ? { errorDetail: raw } : {});
      }
    } finally {
      if (isActive()) {
        activeRequest.current = null;
        setBusy(false);
      }
    }
  };

  // ---- Review and batch ----

  const reviewMessage = review ? messages.find((m) => m.id === review.messageId) : null;
  const reviewOperations = reviewMessage?.action?.file_operations ?? [];
  const reviewOpen = Boolean(reviewMessage) && reviewOperations.length > 0;
  // What the review names each operation's file by; the confirm goes by the same.
  const reviewKnown = knownRecords(files, selectedFiles, shown, lastResults);

  const toggleTick = (index) => setReview((r) => {
    if (!r || r.executing) return r;
    const ticked = new Set(r.ticked);
    if (ticked.has(index)) ticked.delete(index);
    else ticked.add(index);
    return { ...r, ticked };
  });

  const closeReview = () => {
    if (!review || review.executing) return;
    setReview(null);
    addMessage('assistant', kCancelledReviewText);
  };

  const confirmReview = async () => {
    if (!review || review.executing || review.ticked.size === 0) return;
    const ticked = review.ticked;
    const operations = reviewOperations;
    const mine = epoch.current;
    setReview({ ...review, executing: true });
    const batchId = randomId();
    const title = batchTitle(reviewMessage.action.description);
    const answers = new Map();
    const failures = new Map();
    for (let index = 0; index < operations.length; index += 1) {
      if (!ticked.has(index)) continue;
      const refusal = operationRefusal(operations[index], reviewKnown);
      if (refusal) {
        failures.set(index, refusal);
        continue;
      }
      try {
        answers.set(index, await api.executeFileOperation(operations[index], batchId, title));
      } catch (error) {
        failures.set(index, reportedError(error));
      }
    }
    const successes = answers.size;
    const trashed = trashedCount(operations, answers);
    // A file that went to the Trash is neither selected nor shown any more.
    const gone = trashedFileIds(operations, answers, [...files, ...selectedFiles, ...(shown ? [shown] : [])]);
    for (const id of gone) onRemoveSelectedFile(id);
    if (mine === epoch.current && gone.size > 0) setShownFile((current) => (current && gone.has(current.id) ? null : current));
    if (mine === epoch.current) {
      setReview(null);
      addMessage('assistant', failures.size === 0
        ? successReport(successes, trashed) : failureReport(operations, failures, successes, trashed));
    }
    await refreshFiles();
  };

  // ---- Saving ----

  const save = async () => {
    if (savingRef.current) return;
    const counter = changeCounter.current;
    const mine = epoch.current;
    const untitled = title.trim() === '';
    const payload = savePayload(currentIdRef.current, title, messages);
    savingRef.current = true;
    setSaving(true);
    const run = (async () => {
      try {
        const summary = await api.saveConversation(payload);
        // The user has moved on (new chat, another conversation, deletion): only the list learns of it.
        if (mine !== epoch.current) {
          onRefreshConversations();
          return;
        }
        setCurrent(summary.id);
        if (untitled) setTitle((t) => (t.trim() === '' ? summary.title : t));
        if (changeCounter.current === counter) {
          setDirty(false);
          setStatus({ kind: 'success', message: 'Conversation saved.' });
        } else {
          setStatus({ kind: 'info', message: 'Saving latest changes…' });
        }
        onConversationChange(summary.id);
        onConversationSaved(summary);
      } catch (error) {
        if (mine === epoch.current) {
          failedSaveAt.current = counter;
          setStatus({ kind: 'error', message: `Could not save the conversation. ${plainError(error).text}` });
        } else {
          console.error('Failed to save conversation:', error);
        }
      } finally {
        savingRef.current = false;
        setSaving(false);
      }
    })();
    saveInFlight.current = run;
    await run;
  };

  const wantsSave = dirty && !saving && !loading && hasUserText(messages)
    && failedSaveAt.current !== changeCounter.current;
  useEffect(() => {
    if (!wantsSave) return undefined;
    const timer = setTimeout(save, kSaveDelayMs);
    return () => clearTimeout(timer);
  }, [messages, title, dirty, saving, loading]);

  useEffect(() => {
    if (!status || status.kind === 'error') return undefined;
    const timer = setTimeout(() => setStatus(null), kStatusMs);
    return () => clearTimeout(timer);
  }, [status]);

  // ---- Opening ----

  const openConversation = useCallback(async (id) => {
    epoch.current += 1;
    const mine = epoch.current;
    activeRequest.current = null;
    setBusy(false);
    setLoadingBoth(true);
    try {
      const loaded = loadedConversation(await api.loadConversation(id));
      if (mine !== epoch.current) return;
      setMessages(loaded.messages);
      setShownFile(loaded.shownFile);
      setLastResults(loaded.lastResults);
      setCurrent(loaded.id ?? id);
      setTitle(loaded.title);
      setDirty(false);
      setStatus(null);
      changeCounter.current = 0;
      failedSaveAt.current = -1;
      setReview(null);
      setExpandedIds(new Set());
      setInput('');
      setLoadingBoth(false);
    } catch (error) {
      if (mine !== epoch.current) return;
      reset();
      setStatus({ kind: 'error', message: loadFailureText(error) });
    }
  }, [reset, setCurrent, setLoadingBoth]);

  useEffect(() => {
    const id = activeConversationId ?? null;
    if (id === null) {
      // New chat and deletion reset before they clear the id; nothing more to do then.
      if (currentIdRef.current !== null || loadingRef.current) reset();
      return;
    }
    if (id === currentIdRef.current) return; // our own save named it
    openConversation(id);
  }, [activeConversationId]);

  // ---- Conversation list ----

  const newChat = () => {
    if (dirty && !window.confirm(kNewChatQuestion)) return;
    stop(false);
    reset();
    onConversationChange(null);
  };

  const openRow = (conversation) => {
    if (conversation.id === currentIdRef.current) return;
    if (dirty && !window.confirm(kOpenOtherQuestion)) return;
    // A failed load leaves the id active; opening it again retries.
    if (conversation.id === (activeConversationId ?? null)) openConversation(conversation.id);
    else onConversationChange(conversation.id);
  };

  const deleteRow = async (conversation) => {
    if (!window.confirm(shownText(deleteQuestion(conversation)))) return;
    if (conversation.id === currentIdRef.current) {
      // Reset first: a pending autosave of this conversation must not bring it back.
      stop(false);
      reset();
      onConversationChange(null);
    }
    try {
      await saveInFlight.current?.catch(() => undefined);
      await api.deleteConversation(conversation.id);
      onRefreshConversations();
      setStatus({ kind: 'success', message: deletedText(conversation) });
    } catch (error) {
      setStatus({ kind: 'error', message: plainError(error).text });
    }
  };

  const toggleExpanded = (id) => setExpandedIds((set) => {
    const next = new Set(set);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return next;
  });

  const onTitleInput = (value) => {
    setTitle(value);
    markChanged();
  };

  if (props.hidden) return null;
  return html`
    <div class="chat-view page-enter" data-testid="chat-view">
      <${ConversationList} conversations=${conversations} loading=${conversationsLoading} search=${search}
        setSearch=${setSearch} currentId=${currentId} onNew=${newChat} onOpen=${openRow} onDelete=${deleteRow} />
      <section class="surface-card chat-main">
        <header class="chat-header">
          <div>
            <h1 class="section-title">AI Assistant</h1>
            <p class="section-subtitle">Ask anything about your files — search, organize, analyze</p>
          </div>
          <div class="chat-header-side">
            <${StatusLine} saving=${saving} loading=${loading} status=${status} pendingSave=${wantsSave} />
            <button type="button" class="btn btn-sm" disabled=${conversationsLoading} onClick=${() => onRefreshConversations()}>
              <${Icon} name="refresh" size="sm" spin=${conversationsLoading} />Refresh
            </button>
          </div>
        </header>
        <input class="text-input chat-title" type="text" aria-label="Conversation title" value=${shownText(title)}
          placeholder=${currentId ? 'Conversation title' : 'Give this conversation a title'} disabled=${loading}
          onInput=${(e) => onTitleInput(e.currentTarget.value)} />
        <${MessageList} messages=${messages} busy=${busy} expandedIds=${expandedIds} onToggle=${toggleExpanded}
          files=${files} categories=${categories} selectedFileIds=${selectedFileIds} onSelectFile=${onSelectFile} />
        <${Composer} input=${input} setInput=${setInput} busy=${busy} loading=${loading} selectedFiles=${selectedFiles}
          onSend=${send} onStop=${() => stop(true)} onRemoveSelectedFile=${onRemoveSelectedFile} />
      </section>
      ${reviewOpen && html`
        <${ReviewPanel} operations=${reviewOperations} files=${reviewKnown} ticked=${review.ticked} executing=${review.executing}
          onToggle=${toggleTick} onClose=${closeReview} onConfirm=${confirmReview} />`}
    </div>`;
}
