// The activity log: commands grouped by batch, their operations, and undo.
import { html } from '../html.mjs';
import { useCallback, useEffect, useMemo, useState } from '../vendor/hooks.mjs';
import { api } from '../api.mjs';
import { Icon } from '../components/icons.mjs';
import { SidePanel } from '../components/dialog.mjs';
import { arrowKeys } from '../components/keys.mjs';
import { ErrorNotice, useReconnect } from '../components/notice.mjs';
import { isUnreachable, reportedError } from '../lib/errors.mjs';
import { ViewHeader, OverviewPanel, EmptyState } from './common.mjs';
import { Name, Phrase } from '../components/outside-text.mjs';
import {
  activityFigures, baseOperation, entryError, entryNote, entryTitleParts, groupActivity, groupNote, isFailed, isUndoable,
  localTime,
} from '../lib/activity.mjs';
import { name, shownText } from '../lib/bidi.mjs';
import { numberText, plural } from '../lib/format.mjs';

const kIcons = { move: 'move', rename: 'rename', delete: 'trash' };

function GroupIcon({ group }) {
  const base = baseOperation(group.logs[0]);
  return html`<span class=${`activity-icon ${base}`}><${Icon} name=${kIcons[base] ?? 'activity'} /></span>`;
}

function groupLine(group) {
  const n = group.logs.length;
  const failed = group.logs.filter(isFailed).length;
  let line = `${localTime(group.createdAt)} · ${numberText(n)} file${plural(n)}`;
  if (failed > 0) line += ` · ${numberText(failed)} failed`;
  if (group.logs.every((e) => e.undone)) line += ' · undone';
  return line;
}

function DetailPanel({ group, onClose }) {
  const n = group.logs.length;
  return html`
    <${SidePanel} labelId="activity-detail-title" testId="activity-detail" backdropTestId="activity-backdrop"
      onClose=${onClose} returnFocus=".activity-open">
      <div class="side-panel-head">
        <${GroupIcon} group=${group} />
        <div class="activity-main">
          <h2 id="activity-detail-title"><${Phrase} parts=${group.titleParts} /></h2>
          <div class="activity-line">${`${localTime(group.createdAt)} · ${numberText(n)} operation${plural(n)}`}</div>
        </div>
        <button type="button" class="icon-button" title="Close" aria-label="Close" onClick=${onClose}><${Icon} name="close" /></button>
      </div>
      <div class="side-panel-body stable-scroll">
        ${group.logs.map((entry) => {
          const base = baseOperation(entry);
          const error = entryError(entry);
          const note = entryNote(entry);
          return html`
            <div class=${`op-entry${entry.undone ? ' undone' : ''}`} key=${entry.id}>
              <div class="op-title">
                <span><${Phrase} parts=${entryTitleParts(entry)} /></span>
                ${isFailed(entry) && html`<span class="mark failed">failed</span>`}
                ${entry.undone && html`<span class="mark undone">undone</span>`}
              </div>
              ${base === 'move' && html`
                <div class="op-path mono"><${Phrase} parts=${[name(entry.old_path), ' → ', name(entry.new_path)]} /></div>`}
              ${base === 'delete' && html`<div class="op-path mono"><${Name} text=${entry.old_path} /></div>`}
              ${note !== null && html`<div class="op-note" data-testid="trash-note">${note}</div>`}
              ${error !== null && html`<div class="op-error">${`Error: ${shownText(error)}`}</div>`}
            </div>`;
        })}
      </div>
    <//>`;
}

export function ActivityView() {
  const [entries, setEntries] = useState([]);
  const [loading, setLoading] = useState(true);
  const [undoingKey, setUndoingKey] = useState(null);
  const [detailKey, setDetailKey] = useState(null);

  const [failure, setFailure] = useState(null);

  // A failed load is shown as such, never as an empty log; a reconnect retries it quietly.
  const load = useCallback(async ({ quiet = false } = {}) => {
    if (!quiet) setLoading(true);
    try {
      setEntries((await api.getActivityLog(100)) ?? []);
      setFailure(null);
    } catch (error) {
      console.error('Failed to load activity log:', error);
      setFailure(error);
    }
    setLoading(false);
  }, []);
  useEffect(() => { load(); }, [load]);
  useReconnect(failure !== null && isUnreachable(failure), () => load({ quiet: true }));

  const groups = useMemo(() => groupActivity(entries), [entries]);
  const figures = activityFigures(groups);
  const detail = groups.find((g) => g.key === detailKey) ?? null;

  const undo = async (group) => {
    const undoable = group.logs.filter(isUndoable);
    if (undoable.length === 0) return;
    if (!window.confirm(`Undo this command? (${undoable.length} operation${plural(undoable.length)})`)) return;
    setUndoingKey(group.key);
    const failures = [];
    for (const entry of undoable) {
      try {
        await api.undoOperation(entry.id);
      } catch (error) {
        failures.push(reportedError(error));
      }
    }
    setUndoingKey(null);
    if (failures.length > 0) window.alert(shownText(`Some operations could not be undone:\n${failures.join('\n')}`));
    await load();
  };

  let body;
  if (failure !== null && !loading) {
    body = html`<${ErrorNotice} title="Could not load the activity log." error=${failure} onRetry=${() => load()}
      testId="activity-error" />`;
  } else if (loading) {
    body = html`<div class="activity-list" aria-busy="true">
      ${[0, 1, 2, 3].map((i) => html`<div class="skeleton placeholder-card" key=${i}></div>`)}
    </div>`;
  } else if (groups.length === 0) {
    body = html`<div class="surface-card">
      <${EmptyState} icon="activity" title="No activity yet">
        Commands you run in chat will appear here with grouped details and undo history.
      <//>
    </div>`;
  } else {
    body = html`<div class="activity-list" onKeyDown=${arrowKeys('.activity-open', { horizontal: false })}>
      ${groups.map((group) => html`
        <div class=${`surface-card activity-row${group.logs.every((e) => e.undone) ? ' all-undone' : ''}`}
          key=${group.key} data-group=${group.key} onClick=${() => setDetailKey(group.key)}>
          <${GroupIcon} group=${group} />
          <div class="activity-main">
            <button type="button" class="activity-title activity-open" aria-haspopup="dialog"
              aria-describedby=${`line-${group.key}`}><${Phrase} parts=${group.titleParts} /></button>
            <div class="activity-line" id=${`line-${group.key}`}>${groupLine(group)}</div>
            ${groupNote(group) && html`<div class="activity-note">${groupNote(group)}</div>`}
          </div>
          ${group.logs.some(isUndoable) && html`
            <button type="button" class="btn btn-sm" title="Undo this command" disabled=${undoingKey === group.key}
              onClick=${(e) => { e.stopPropagation(); undo(group); }}>
              <${Icon} name="undo" size="sm" />${undoingKey === group.key ? 'Undoing...' : 'Undo'}
            </button>`}
        </div>`)}
    </div>`;
  }

  return html`
    <div data-testid="activity-view">
      <${ViewHeader} title="Activity Log" subtitle="Each command you ran — click one to see exactly what it did">
        <button type="button" class="btn" onClick=${() => load()}><${Icon} name="refresh" size="sm" />Refresh</button>
      <//>
      <${OverviewPanel} pill="Traceable actions" heading="Review what happened, verify results, and undo when it is safe."
        text="Activity groups preserve command context so you can audit file moves, renames, and failed operations without losing the sequence."
        figures=${[['Commands shown', figures.commands], ['Operations shown', figures.operations],
          ['Failed', figures.failed], ['Undoable', figures.undoable]].map(([l, v]) => [l, failure ? '—' : v])} />
      ${body}
      ${detail && html`<${DetailPanel} group=${detail} onClose=${() => setDetailKey(null)} />`}
    </div>`;
}
