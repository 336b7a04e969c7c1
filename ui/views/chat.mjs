// The AI Search view's frame; the conversation itself comes with the agent.
import { html } from '../html.mjs';
import { Icon } from '../components/icons.mjs';
import { ViewHeader, EmptyState } from './common.mjs';

export function ChatView() {
  return html`
    <div class="chat-frame" data-testid="chat-view">
      <${ViewHeader} title="AI Search" subtitle="Ask about your files, find documents and plan moves, renames and clean-ups." />
      <section class="surface-card chat-placeholder">
        <${EmptyState} icon="sparkle" title="AI Search is not available yet">
          Conversations with the assistant arrive in a coming update. Until then, browse your library in Files and Main.
        <//>
      </section>
      <div class="floating-composer chat-composer" aria-disabled="true">
        <${Icon} name="search" />
        <input class="text-input" type="text" disabled placeholder="AI Search is coming soon" aria-label="Message" />
        <button type="button" class="btn btn-primary" disabled><${Icon} name="send" size="sm" />Send</button>
      </div>
    </div>`;
}
