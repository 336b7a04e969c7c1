// Driving the AI Search view: opening it, sending, reading the bubbles, the agent's replies.

export const kGreeting =
  "Hi! I'm your Quelvora assistant. I can help you search files, organize them, rename, move, or delete. What would you like to do?";

export async function openChat(page) {
  if (await page.locator('[data-testid=chat-view]').count() === 0) {
    await page.click('.sidebar [data-view-id=chat]');
  }
  await page.waitForSelector('[data-testid=chat-view]');
  await page.mouse.move(1000, 790);
}

export async function send(page, text) {
  await page.fill('.composer-input', text);
  await page.keyboard.press('Enter');
}

// The texts of the conversation's bubbles, the "Thinking..." placeholder left out.
export function bubbleTexts(page) {
  return page.locator('[data-testid=messages] .message:not(.thinking) .bubble').allInnerTexts();
}

export async function lastBubble(page) {
  const texts = await bubbleTexts(page);
  return texts[texts.length - 1];
}

// Sends and waits until the request has ended (the placeholder is gone).
export async function ask(page, text) {
  const count = (await bubbleTexts(page)).length;
  await send(page, text);
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid=messages] .message:not(.thinking)').length > n + 1
    && !document.querySelector('[data-testid=thinking]'), count, { timeout: 30000 });
  return lastBubble(page);
}

// The JSON content the model gives the agent: an action with every member, unset ones null.
export function agentContent(fields) {
  return JSON.stringify({
    action_type: 'answer', description: '', response_text: null, search_query: null, apply_keyword_filter: false,
    filters: null, file_operations: [], ...fields,
  });
}

// The request text that the page sent with its latest cmd_run_agent call.
export function lastAgentQuery(spy) {
  const calls = spy.of('cmd_run_agent');
  return calls.length === 0 ? null : calls[calls.length - 1].args.query;
}
