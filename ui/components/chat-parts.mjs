// Display pieces of the AI Search view: the conversation list, the messages, the composer and the
// review panel. They hold no conversation state; the view hands them what to show and what to call.
import { html } from '../html.mjs';
import { useEffect, useRef, useState } from '../vendor/hooks.mjs';
import { Icon } from './icons.mjs';
import { SidePanel } from './dialog.mjs';
import { arrowKeys } from './keys.mjs';
import { ErrorDetails } from './notice.mjs';
import { FileCard } from './file-card.mjs';
import { Name, Phrase } from './outside-text.mjs';
import { hasSearchResults, resultsLabelParts } from '../lib/chat.mjs';
import {
  confirmLabel, conversationDate, conversationTitle, deleteButtonTitle, filterConversations, noMatchText,
  operationDestinationParts, reviewHeader,
} from '../lib/conversations.mjs';
import { shownName, shownText } from '../lib/bidi.mjs';
import { batchHoldsDelete, isDelete, operationEffect, operationSource, outsideWatchedNote, targetFolderNote } from '../lib/review.mjs';

// In a narrow window the list folds under its toggle, which shows only there; a conversation
// opened from it folds it again.
export function ConversationList({ conversations, loading, search, setSearch, currentId, onNew, onOpen, onDelete }) {
  const [open, setOpen] = useState(false);
  const list = conversations ?? [];
  const shown = filterConversations(list, search);
  let body;
  if (loading && list.length === 0) {
    body = [0, 1, 2, 3].map((i) => html`<div class="skeleton conversation-placeholder" key=${i}></div>`);
  } else if (list.length === 0) {
    body = html`<div class="conversation-empty">
      <p>No saved conversations yet.</p>
      <p class="dim">Try asking for recent invoices, screenshots, or contracts.</p>
    </div>`;
  } else if (shown.length === 0) {
    body = html`<div class="conversation-empty"><p>${noMatchText(search)}</p></div>`;
  } else {
    body = shown.map((c) => html`
      <div class=${`conversation-row${c.id === currentId ? ' active' : ''}`} key=${c.id} data-conversation-id=${c.id}>
        <button type="button" class="conversation-open" aria-current=${c.id === currentId ? 'true' : undefined}
          onClick=${() => { setOpen(false); onOpen(c); }}>
          <span class="conversation-row-head">
            <span class="conversation-title">${shownText(conversationTitle(c))}</span>
            <span class="conversation-date">${conversationDate(c.updated_at)}</span>
          </span>
          <span class="conversation-preview">${shownText(c.preview)}</span>
        </button>
        <button type="button" class="icon-button danger conversation-delete" title=${shownText(deleteButtonTitle(c))}
          aria-label=${shownText(deleteButtonTitle(c))} onClick=${() => onDelete(c)}>
          <${Icon} name="trash" size="sm" />
        </button>
      </div>`);
  }
  return html`
    <section class=${`surface-card conversation-pane${open ? ' open' : ''}`} data-testid="conversation-list"
      aria-label="Saved conversations">
      <button type="button" class="btn btn-primary" onClick=${onNew}><${Icon} name="plus" size="sm" />New chat</button>
      <button type="button" class="conversation-pane-toggle" aria-expanded=${open ? 'true' : 'false'}
        onClick=${() => setOpen(!open)}><${Icon} name=${open ? 'chevronDown' : 'chevronRight'} size="sm" />Saved conversations</button>
      <input class="text-input" type="search" placeholder="Search conversations..." aria-label="Search conversations"
        value=${search} onInput=${(e) => setSearch(e.currentTarget.value)} />
      <div class="conversation-rows stable-scroll" aria-busy=${loading ? 'true' : 'false'}>${body}</div>
    </section>`;
}

function ResultBlock({ message, expanded, onToggle, files, categories, selectedFileIds, onSelectFile }) {
  const results = message.searchResults;
  const byId = new Map((files ?? []).map((f) => [f.id, f]));
  return html`
    <div class="result-block">
      <button type="button" class="result-toggle" aria-expanded=${expanded} onClick=${onToggle}>
        <${Icon} name=${expanded ? 'chevronDown' : 'chevronRight'} size="sm" />
        <span><${Phrase} parts=${resultsLabelParts(results, expanded)} /></span>
      </button>
      ${expanded && html`
        <div class="result-cards" onKeyDown=${arrowKeys('.file-card-select')}>
          ${results.map((stored) => {
            const file = byId.get(stored.id) ?? stored;
            return html`<${FileCard} key=${stored.id} file=${file} categories=${categories}
              selected=${(selectedFileIds ?? []).includes(file.id)} onSelect=${onSelectFile} />`;
          })}
        </div>`}
    </div>`;
}

// Who wrote a message, as a screen reader reads it before the text.
const authorText = (role) => (role === 'user' ? 'You: ' : 'Quelvora: ');

export function MessageList({ messages, busy, expandedIds, onToggle, files, categories, selectedFileIds, onSelectFile }) {
  const ref = useRef(null);
  useEffect(() => {
    const box = ref.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [messages, busy]);
  return html`
    <div class="message-list stable-scroll" ref=${ref} data-testid="messages" role="log" aria-label="Conversation"
      aria-live="polite" aria-relevant="additions">
      ${messages.map((m) => html`
        <div class=${`message message-enter ${m.role}`} key=${m.id} data-role=${m.role} data-message-id=${m.id}>
          ${m.role === 'assistant' && html`<span class="avatar" aria-hidden="true"><${Icon} name="sparkle" size="sm" /></span>`}
          <span class="visually-hidden">${authorText(m.role)}</span>
          <div class="bubble-column">
            <div class="bubble">${shownText(m.text)}</div>
            ${m.errorDetail && html`<${ErrorDetails} raw=${m.errorDetail} />`}
            ${m.role === 'assistant' && hasSearchResults(m) && html`
              <${ResultBlock} message=${m} expanded=${expandedIds.has(m.id)} onToggle=${() => onToggle(m.id)}
                files=${files} categories=${categories} selectedFileIds=${selectedFileIds} onSelectFile=${onSelectFile} />`}
          </div>
        </div>`)}
      ${busy && html`
        <div class="message assistant thinking" data-testid="thinking">
          <span class="avatar" aria-hidden="true"><${Icon} name="sparkle" size="sm" /></span>
          <div class="bubble-column"><div class="bubble animated-placeholder">Thinking...</div></div>
        </div>`}
    </div>`;
}

const kPluralPlaceholder = 'Ask about the selected files, for example "move them to /Documents/Finance"...';
const kPlaceholder = 'Ask anything: "show me last 5 invoices", "move all receipts to /Documents/Finance"...';

export function Composer({ input, setInput, busy, loading, selectedFiles, onSend, onStop, onRemoveSelectedFile }) {
  const selected = selectedFiles ?? [];
  const box = useRef(null);
  // The input grows with its lines up to the style sheet's maximum height.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [input]);
  // The input is disabled while the agent works, which drops the focus to the page: once the answer,
  // a stop or an error is in, it goes back to the input, unless the user has put it elsewhere.
  const composer = useRef(null);
  const refocus = useRef(false);
  useEffect(() => {
    if (busy || loading || !refocus.current) return;
    refocus.current = false;
    const now = document.activeElement;
    if (!now || now === document.body || composer.current?.contains(now)) box.current?.focus();
  }, [busy, loading]);
  const sendHere = () => {
    refocus.current = true;
    onSend();
  };
  const stopHere = () => {
    refocus.current = true;
    onStop();
  };
  const onKeyDown = (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      sendHere();
    }
  };
  return html`
    <div class="floating-composer chat-composer" data-testid="composer" ref=${composer}>
      ${selected.length > 0 && html`
        <div class="selected-chips">
          ${selected.map((f, i) => html`
            <span class=${`selected-chip${i === selected.length - 1 ? ' last' : ''}`} key=${f.id} data-file-id=${f.id}>
              <span class="selected-chip-label">${selected.length === 1 ? 'Selected file' : `File ${i + 1}`}</span>
              <${Name} className="selected-chip-name" text=${f.filename} />
              <button type="button" class="selected-chip-remove" aria-label=${`Remove ${shownName(f.filename)} from selected files`}
                onClick=${() => onRemoveSelectedFile(f.id)}><${Icon} name="close" size="sm" /></button>
            </span>`)}
        </div>`}
      <div class="composer-row">
        <textarea class="composer-input" rows="1" aria-label="Message" ref=${box} value=${input} disabled=${busy || loading}
          placeholder=${selected.length > 1 ? kPluralPlaceholder : kPlaceholder}
          onInput=${(e) => setInput(e.currentTarget.value)} onKeyDown=${onKeyDown}></textarea>
        ${busy
          ? html`<button type="button" class="btn btn-danger" onClick=${stopHere}><${Icon} name="close" size="sm" />Stop</button>`
          : html`<button type="button" class="btn btn-primary" aria-label="Send" disabled=${loading || input.trim() === ''}
              onClick=${sendHere}><${Icon} name="send" size="sm" />Send</button>`}
      </div>
    </div>`;
}

// files: the records the page knows, which name the file of an operation that gives only its id;
// folders: the watched folders.
export function ReviewPanel({ operations, files, folders, ticked, executing, onToggle, onClose, onConfirm }) {
  const n = operations.length;
  const chosen = ticked.size;
  const deletes = batchHoldsDelete(operations, ticked);
  const close = () => { if (!executing) onClose(); };
  return html`
    <${SidePanel} className="review-panel" labelId="review-title" testId="review-panel" backdropTestId="review-backdrop"
      onClose=${close} returnFocus=".composer-input">
      <div class="side-panel-head">
        <div class="activity-main"><h2 id="review-title">${reviewHeader(n)}</h2></div>
        <button type="button" class="btn btn-sm" disabled=${executing} onClick=${close}>Close</button>
      </div>
      <div class="side-panel-body stable-scroll">
        ${operations.map((op, index) => {
          const danger = isDelete(op);
          const outside = outsideWatchedNote(op, files, folders);
          return html`
            <label class=${`op-entry review-op${danger ? ' danger' : ''}`} key=${index} data-index=${index}>
              <input type="checkbox" checked=${ticked.has(index)} disabled=${executing} onChange=${() => onToggle(index)} />
              <div class="review-op-main">
                <div class=${`review-op-kind${danger ? ' delete' : ''}`}>${shownText(op.operation).toUpperCase()}</div>
                <div class="review-op-effect"><${Phrase} parts=${operationEffect(op, files)} /></div>
                <div class="review-op-preview">${shownText(op.preview)}</div>
                <div class="op-path mono review-op-source"><${Name} text=${operationSource(op, files)} /></div>
                ${operationDestinationParts(op).map((line) => html`
                  <div class="op-path mono review-op-target"><${Phrase} parts=${line} /></div>`)}
                ${outside
                  ? html`<div class="op-note review-op-note review-op-outside" role="note">${outside}</div>`
                  : targetFolderNote(op, files) && html`<div class="op-note review-op-note">${targetFolderNote(op, files)}</div>`}
              </div>
            </label>`;
        })}
      </div>
      <div class="side-panel-foot">
        <button type="button" class="btn" disabled=${executing} onClick=${close}>Cancel</button>
        <button type="button" class=${`btn btn-primary${deletes ? ' danger' : ''}`} disabled=${chosen === 0 || executing}
          onClick=${onConfirm}>
          ${confirmLabel(chosen, executing)}
        </button>
      </div>
    <//>`;
}
