// The AI Search view's state and what changes it: the conversation itself (useConversation), the
// request to the agent, the review and batch of proposed operations, autosave, opening a saved
// conversation and the list's buttons. Each hook takes the conversation and the props it needs.
//
// Every await checks that its work still belongs to what the view shows: a request by its id
// (stopping or resetting abandons it), a save or load by the epoch that each reset and load raise.
import { useCallback, useEffect, useRef, useState } from '../vendor/hooks.mjs';
import { api } from '../api.mjs';
import {
  composeAgentRequest, contextFiles, errorReplyText, firstPage, greetingMessage, kCancelledReviewText,
  kSelectFirstText, kStoppedText, makeMessage, noResultText, proposalText, randomId, refersToFile, replyText,
  resultRefs, retargetOperations, searchAnswerFiles, toggled, withCappedNote,
} from '../lib/chat.mjs';
import {
  batchTitle, deletedText, deleteQuestion, failureReport, kNewChatQuestion, kOpenOtherQuestion, loadedConversation,
  loadFailureText, savePayload, successReport, wantsAutosave,
} from '../lib/conversations.mjs';
import { shownText } from '../lib/bidi.mjs';
import { plainError, reportedError } from '../lib/errors.mjs';
import { knownRecords, operationRefusal, trashedCount, trashedFileIds } from '../lib/review.mjs';

const kSaveDelayMs = 300;
const kStatusMs = 3000;

export function useConversation() {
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

  const toggleExpanded = (id) => setExpandedIds((set) => toggled(set, id));

  const editTitle = (value) => {
    setTitle(value);
    markChanged();
  };

  return {
    messages, setMessages, input, setInput, busy, setBusy, loading, currentId, title, setTitle, dirty, setDirty,
    saving, setSaving, status, setStatus, shownFile, setShownFile, lastResults, setLastResults, review, setReview,
    expandedIds, setExpandedIds,
    requestCounter, activeRequest, changeCounter, epoch, currentIdRef, loadingRef, savingRef, saveInFlight, failedSaveAt,
    setCurrent, setLoadingBoth, markChanged, addMessage, reset, toggleExpanded, editTitle,
  };
}

// Sending the input to the agent and acting on its answer; stopping abandons the request and
// asks the back end to cancel it.
export function useAgentRequest(chat, { files, folders, selectedFiles, shown }) {
  const { input, setInput, messages, lastResults, setLastResults, setShownFile, setReview, setBusy, addMessage } = chat;
  const { activeRequest, requestCounter, loadingRef } = chat;

  const stop = useCallback((withMessage) => {
    if (activeRequest.current === null) return;
    activeRequest.current = null;
    setBusy(false);
    api.cancelAiRequest().catch((error) => console.error('Failed to cancel AI request:', error));
    if (withMessage) addMessage('assistant', kStoppedText);
  }, [addMessage]);

  const actOn = async (action, isActive) => {
    const type = action.action_type;
    if (type === 'search') {
      let page;
      if ((action.context_file_ids ?? []).length > 0) {
        page = firstPage(contextFiles(await api.getAllFiles(), action));
      } else {
        const query = action.search_query ? action.search_query : '';
        page = searchAnswerFiles(await api.searchFiles(query, action.filters ?? null, action.apply_keyword_filter));
      }
      if (!isActive()) return;
      const found = page.files;
      setLastResults(resultRefs(found));
      if (found.length > 0) setShownFile(found[0]);
      const text = found.length === 0 ? noResultText(action) : withCappedNote(replyText(action), found.length, page.total);
      addMessage('assistant', text, { action, searchResults: found });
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

  return { send, stop };
}

// The review of a proposal's operations and the batch that carries out the ticked ones.
export function useReview(chat, { files, selectedFiles, shown, refreshFiles, onRemoveSelectedFile }) {
  const { review, setReview, messages, lastResults, setShownFile, addMessage, epoch } = chat;

  const message = review ? messages.find((m) => m.id === review.messageId) : null;
  const operations = message?.action?.file_operations ?? [];
  const open = Boolean(message) && operations.length > 0;
  // What the review names each operation's file by; the confirm goes by the same.
  const known = knownRecords(files, selectedFiles, shown, lastResults);

  const toggleTick = (index) => setReview((r) => {
    if (!r || r.executing) return r;
    return { ...r, ticked: toggled(r.ticked, index) };
  });

  const close = () => {
    if (!review || review.executing) return;
    setReview(null);
    addMessage('assistant', kCancelledReviewText);
  };

  const confirm = async () => {
    if (!review || review.executing || review.ticked.size === 0) return;
    const ticked = review.ticked;
    const mine = epoch.current;
    setReview({ ...review, executing: true });
    const batchId = randomId();
    const title = batchTitle(message.action.description);
    const answers = new Map();
    const failures = new Map();
    for (let index = 0; index < operations.length; index += 1) {
      if (!ticked.has(index)) continue;
      const refusal = operationRefusal(operations[index], known);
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

  return { open, operations, known, toggleTick, close, confirm };
}

// Saves the conversation a moment after its last change; answers whether a save waits.
export function useAutosave(chat, { onConversationChange, onConversationSaved, onRefreshConversations }) {
  const { messages, title, setTitle, dirty, setDirty, saving, setSaving, loading, setStatus, setCurrent } = chat;
  const { changeCounter, epoch, currentIdRef, savingRef, saveInFlight, failedSaveAt } = chat;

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

  const wantsSave = wantsAutosave({
    dirty, saving, loading, messages, changes: changeCounter.current, failedAt: failedSaveAt.current,
  });
  useEffect(() => {
    if (!wantsSave) return undefined;
    const timer = setTimeout(save, kSaveDelayMs);
    return () => clearTimeout(timer);
  }, [messages, title, dirty, saving, loading]);

  return wantsSave;
}

// A status other than an error goes after a few seconds.
export function useFadingStatus({ status, setStatus }) {
  useEffect(() => {
    if (!status || status.kind === 'error') return undefined;
    const timer = setTimeout(() => setStatus(null), kStatusMs);
    return () => clearTimeout(timer);
  }, [status]);
}

// Follows the shell's active conversation: loads the one it names, or starts anew when it names
// none. Answers the loader, which opening the same row again uses to retry a failed load.
export function useOpenedConversation(chat, activeConversationId) {
  const { setMessages, setShownFile, setLastResults, setTitle, setDirty, setStatus, setReview, setExpandedIds, setInput,
    setBusy, setCurrent, setLoadingBoth, reset } = chat;
  const { epoch, activeRequest, changeCounter, failedSaveAt, currentIdRef, loadingRef } = chat;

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

  return openConversation;
}

// The conversation list's buttons: a new chat, opening a row, deleting one.
export function useConversationRows(chat, { stop, openConversation, activeConversationId, onConversationChange,
  onRefreshConversations }) {
  const { dirty, reset, setStatus, currentIdRef, saveInFlight } = chat;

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

  return { newChat, openRow, deleteRow };
}
