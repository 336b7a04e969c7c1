// The page side of Quelvora's IPC, one script for both hosts:
//  - the desktop window (WebKit): requests go out through window.webkit.messageHandlers.quelvora,
//    and the host delivers replies and events by calling window.__quelvoraReceive(batchJson);
//  - the loopback test host: requests are POST /ipc with the token from the page's ?token=, and
//    events arrive on one EventSource at /events?token=.
// It is an ES module (`import { invoke, listen } from "./bridge.js"`); the same two functions are
// also on `window.quelvora` for code that is not a module. No HTML is ever built from data here.

const handlers = new Map(); // event name -> Set of handler functions

function dispatchEvent(name, payload) {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler({ event: name, payload });
    } catch (err) {
      console.error("event handler failed:", err);
    }
  }
}

function webkitTransport(channel) {
  const pending = new Map(); // call id -> { resolve, reject }
  let nextId = 1;
  window.__quelvoraReceive = (batchJson) => {
    for (const message of JSON.parse(batchJson)) {
      if (message.kind === "event") {
        let payload = null;
        try {
          payload = JSON.parse(message.data);
        } catch (err) {
          console.error("unreadable event payload:", err);
          continue;
        }
        dispatchEvent(message.event, payload);
        continue;
      }
      const call = pending.get(message.id);
      if (!call) continue;
      pending.delete(message.id);
      if (!message.ok) {
        call.reject(message.data);
        continue;
      }
      try {
        call.resolve(JSON.parse(message.data));
      } catch (err) {
        call.reject("unreadable answer: " + err);
      }
    }
  };
  return {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          channel.postMessage({ id, cmd, args });
        } catch (err) {
          pending.delete(id);
          reject(String(err));
        }
      });
    },
    openEvents() {},
  };
}

function httpTransport() {
  const token = new URLSearchParams(window.location.search).get("token") || "";
  let source = null;
  return {
    async invoke(cmd, args) {
      let response;
      try {
        response = await fetch("/ipc", {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Quelvora-Token": token },
          body: JSON.stringify({ cmd, args }),
        });
      } catch (err) {
        // No answer at all: the back end has stopped or cannot be reached.
        throw "Cannot reach Quelvora (" + String(err) + ")";
      }
      let answer = null;
      try {
        answer = await response.json();
      } catch (err) {
        throw "HTTP " + response.status;
      }
      if (answer && answer.ok === true) return answer.value;
      throw answer && typeof answer.error === "string" ? answer.error : "HTTP " + response.status;
    },
    openEvents() {
      if (source) return;
      source = new EventSource("/events?token=" + encodeURIComponent(token));
      source.onmessage = (e) => {
        try {
          const message = JSON.parse(e.data);
          dispatchEvent(message.event, message.payload);
        } catch (err) {
          console.error("unreadable event:", err);
        }
      };
    },
  };
}

const webkitChannel = window.webkit?.messageHandlers?.quelvora;
const transport = webkitChannel ? webkitTransport(webkitChannel) : httpTransport();

// Resolves with the command's JSON answer; rejects with its plain error text.
export function invoke(name, args = {}) {
  return transport.invoke(name, args ?? {});
}

// Calls handler({event, payload}) for every `event`; returns the function that stops it. The
// handler is live at once; the host is told in the background (a failure there is logged).
export function listen(event, handler) {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  const entry = (e) => handler(e);
  set.add(entry);
  transport.openEvents();
  const registered = invoke("plugin:event|listen", {
    event,
    target: { kind: "Any" },
    handler: 0,
  }).catch((err) => {
    console.error("listen failed:", err);
    return null;
  });
  let done = false;
  return () => {
    if (done) return Promise.resolve();
    done = true;
    set.delete(entry);
    return registered.then((eventId) =>
      eventId == null
        ? undefined
        : invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined),
    );
  };
}

window.quelvora = Object.freeze({ invoke, listen });
