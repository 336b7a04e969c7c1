// The AI Search view: the conversation with the agent, its searches and proposed operations, the
// batch that carries out the confirmed ones, autosave and the list of saved conversations. What
// changes the conversation is in chat-state.mjs; this is what the view shows of it.
import { html } from '../html.mjs';
import { useEffect, useRef, useState } from '../vendor/hooks.mjs';
import { Icon } from '../components/icons.mjs';
import { Composer, ConversationList, MessageList, ReviewPanel } from '../components/chat-parts.mjs';
import { effectiveShownFile, hasSearchResults } from '../lib/chat.mjs';
import { fileCountText } from '../lib/format.mjs';
import { statusLine } from '../lib/conversations.mjs';
import { shownText } from '../lib/bidi.mjs';
import {
  useAgentRequest, useAutosave, useConversation, useConversationRows, useFadingStatus, useOpenedConversation, useReview,
} from './chat-state.mjs';

function StatusLine(props) {
  const { text, kind } = statusLine(props);
  return html`<span class=${`chat-status ${kind}`} data-testid="chat-status" role="status">${shownText(text)}</span>`;
}

function ChatHeader({ saving, loading, status, pendingSave, conversationsLoading, onRefreshConversations }) {
  return html`
    <header class="chat-header">
      <div>
        <h1 class="section-title">AI Assistant</h1>
        <p class="section-subtitle">Ask anything about your files — search, organize, analyze</p>
      </div>
      <div class="chat-header-side">
        <${StatusLine} saving=${saving} loading=${loading} status=${status} pendingSave=${pendingSave} />
        <button type="button" class="btn btn-sm" disabled=${conversationsLoading} onClick=${() => onRefreshConversations()}>
          <${Icon} name="refresh" size="sm" spin=${conversationsLoading} />Refresh
        </button>
      </div>
    </header>`;
}

function TitleField({ title, currentId, loading, onInput }) {
  return html`
    <input class="text-input chat-title" type="text" aria-label="Conversation title" value=${shownText(title)}
      placeholder=${currentId ? 'Conversation title' : 'Give this conversation a title'} disabled=${loading}
      onInput=${(e) => onInput(e.currentTarget.value)} />`;
}

// What a screen reader hears beyond the conversation's log: how many files a search found, and
// that a proposal waits for review. Only news is said: a conversation opened from the list is not.
function useChatAnnouncement(messages, review) {
  const [text, setText] = useState('');
  const seen = useRef(null);
  const last = messages[messages.length - 1];
  useEffect(() => {
    const first = seen.current === null;
    const id = last?.id ?? '';
    if (id === seen.current) return;
    seen.current = id;
    if (!first && last?.role === 'assistant' && hasSearchResults(last)) setText(`${fileCountText(last.searchResults.length)} found.`);
  }, [last?.id]);
  const n = review.open ? review.operations.length : 0;
  useEffect(() => {
    if (n > 0) setText(`${n === 1 ? 'One proposed operation waits' : `${n} proposed operations wait`} for your review.`);
  }, [n]);
  return text;
}

export function ChatView(props) {
  const {
    files, categories, folders, refreshFiles, selectedFiles, selectedFileIds, onSelectFile, onRemoveSelectedFile,
    activeConversationId, onConversationChange, onConversationSaved, conversations, conversationsLoading,
    onRefreshConversations,
  } = props;

  const chat = useConversation();
  const [search, setSearch] = useState('');
  const shown = effectiveShownFile(chat.shownFile, files);
  const { send, stop } = useAgentRequest(chat, { files, folders, selectedFiles, shown });
  const review = useReview(chat, { files, selectedFiles, shown, refreshFiles, onRemoveSelectedFile });
  const wantsSave = useAutosave(chat, { onConversationChange, onConversationSaved, onRefreshConversations });
  useFadingStatus(chat);
  const openConversation = useOpenedConversation(chat, activeConversationId);
  const rows = useConversationRows(chat, {
    stop, openConversation, activeConversationId, onConversationChange, onRefreshConversations,
  });
  const said = useChatAnnouncement(chat.messages, review);

  if (props.hidden) return null;
  const { messages, busy, loading, currentId, expandedIds, input } = chat;
  return html`
    <div class="chat-view page-enter" data-testid="chat-view">
      <${ConversationList} conversations=${conversations} loading=${conversationsLoading} search=${search}
        setSearch=${setSearch} currentId=${currentId} onNew=${rows.newChat} onOpen=${rows.openRow} onDelete=${rows.deleteRow} />
      <div class="visually-hidden" aria-live="polite" data-testid="chat-announcement">${said}</div>
      <section class="surface-card chat-main">
        <${ChatHeader} saving=${chat.saving} loading=${loading} status=${chat.status} pendingSave=${wantsSave}
          conversationsLoading=${conversationsLoading} onRefreshConversations=${onRefreshConversations} />
        <${TitleField} title=${chat.title} currentId=${currentId} loading=${loading} onInput=${chat.editTitle} />
        <${MessageList} messages=${messages} busy=${busy} expandedIds=${expandedIds} onToggle=${chat.toggleExpanded}
          files=${files} categories=${categories} selectedFileIds=${selectedFileIds} onSelectFile=${onSelectFile} />
        <${Composer} input=${input} setInput=${chat.setInput} busy=${busy} loading=${loading} selectedFiles=${selectedFiles}
          onSend=${send} onStop=${() => stop(true)} onRemoveSelectedFile=${onRemoveSelectedFile} />
      </section>
      ${review.open && html`
        <${ReviewPanel} operations=${review.operations} files=${review.known} folders=${folders} ticked=${chat.review.ticked}
          executing=${chat.review.executing} onToggle=${review.toggleTick} onClose=${review.close} onConfirm=${review.confirm} />`}
    </div>`;
}
