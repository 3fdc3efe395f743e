// What the overview and a station's page share: the API's addresses, the formats of values and
// ages, and the columns a chart draws. Nothing here touches the page, so node can load it too.

// A station whose last report is older than this is shown as stale: Dewlark reports once a
// minute, so three minutes is two missed reports and a late one.
export const kStaleSeconds = 180;
// The pages ask the API again this often for the newest readings.
export const kPollMilliseconds = 30_000;

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The JSON of an API address; a refusal becomes an ApiError with the server's own message.
export async function getJson(url, signal) {
  const response = await fetch(url, { cache: 'no-store', signal });
  if (!response.ok) {
    let message = `${response.status} ${response.statusText}`;
    try {
      const body = await response.json();
      if (body && typeof body.error === 'string') message = body.error;
    } catch {
      // Not JSON: the status line says enough.
    }
    throw new ApiError(response.status, message);
  }
  return response.json();
}

// The API takes and gives times to the second: "2026-12-18T10:00:00Z".
export function isoSeconds(milliseconds) {
  return new Date(Math.floor(milliseconds / 1000) * 1000).toISOString().replace('.000Z', 'Z');
}

// A station is named in addresses by its public id (`id` in the API). A station that reported
// without a token may also be named by its key, which is a path (slashes, a query), so whatever
// names a station travels as one encoded segment.
export function stationHref(id) {
  return '/station/' + encodeURIComponent(id);
}

// What a station's page address names (an id, or an old link's key); null when it names nothing
// or is malformed.
export function stationFromPath(pathname) {
  const prefix = '/station/';
  if (!pathname.startsWith(prefix) || pathname.length === prefix.length) return null;
  try {
    return decodeURIComponent(pathname.slice(prefix.length));
  } catch {
    return null;
  }
}

export function alertsUrl(id) {
  return id == null ? '/api/alerts' : `/api/alerts?station=${encodeURIComponent(id)}`;
}

// The names of the rules firing now, by station id, from an answer of /api/alerts.
export function firingByStation(alerts) {
  const firing = new Map();
  for (const rule of alerts.rules) {
    if (rule.state !== 'firing') continue;
    if (!firing.has(rule.station)) firing.set(rule.station, []);
    firing.get(rule.station).push(rule.name);
  }
  return firing;
}

// Each rule's firing periods, oldest first, from an answer of /api/alerts: {rule, from, to} in
// seconds, `to` null while it still fires. Its changes come newest first and may not reach back
// to a period's start; a resolution without its firing starts at the oldest change known.
export function firingPeriods(alerts) {
  const periods = [];
  const open = new Map();
  const events = [...alerts.events].reverse();
  for (const event of events) {
    const time = Date.parse(event.time) / 1000;
    if (event.kind === 'firing') {
      open.set(event.rule, { rule: event.rule, name: event.name, from: time, to: null });
    } else {
      const period = open.get(event.rule) ?? { rule: event.rule, name: event.name, from: Date.parse(event.since) / 1000 };
      period.to = time;
      open.delete(event.rule);
      periods.push(period);
    }
  }
  periods.push(...open.values());
  return periods.sort((a, b) => a.from - b.from);
}

export function readingsUrl(id, from, to, points) {
  const query = new URLSearchParams({ station: id });
  if (from != null) query.set('from', isoSeconds(from));
  if (to != null) query.set('to', isoSeconds(to));
  query.set('points', String(points));
  return '/api/readings?' + query.toString();
}

export function csvUrl(id, from, to, timeZone) {
  const query = new URLSearchParams({ station: id, from: isoSeconds(from), to: isoSeconds(to) });
  if (timeZone) query.set('timezone', timeZone);
  return '/api/readings.csv?' + query.toString();
}

// Calls `poll` at once and every `milliseconds` while the page is shown; while its tab is hidden
// nothing is asked, and the page asks again as soon as it is shown.
export function pollWhileVisible(poll, milliseconds, doc = document) {
  let timer = null;
  const start = () => {
    if (timer !== null) return;
    poll();
    timer = setInterval(poll, milliseconds);
  };
  const stop = () => {
    clearInterval(timer);
    timer = null;
  };
  doc.addEventListener('visibilitychange', () => (doc.visibilityState === 'hidden' ? stop() : start()));
  if (doc.visibilityState !== 'hidden') start();
}

export function formatAge(seconds) {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s ago`;
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 48 * 3600) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}

export const formatCelsius = (value) => (value == null ? '—' : `${value.toFixed(1)} °C`);
export const formatPercent = (value) => (value == null ? '—' : `${value.toFixed(1)} %`);

// The time between two neighbouring points past which the line breaks. A bucket's neighbour is
// one bucket later, so anything further means buckets without readings. Raw rows come about a
// minute apart; three of their usual steps (and never under 150 s, a missed report or two) is
// a gap, so that a station that reports less often is still drawn as a line.
function gapThreshold(series) {
  if (series.kind === 'buckets') return series.bucketSeconds * 1.5;
  const steps = [];
  for (let i = 1; i < series.time.length; i++) steps.push(series.time[i] - series.time[i - 1]);
  if (steps.length === 0) return Infinity;
  steps.sort((a, b) => a - b);
  return Math.max(150, 3 * steps[Math.floor(steps.length / 2)]);
}

// The API's columns as uPlot's data, with a row of nulls wherever time jumps, so that no line is
// drawn across a span without readings. Returns [time, ...one array per name in `columns`], where
// each name is a path into a readings object ("temperature.mean", "dewPoint").
export function chartColumns(series, columns) {
  const sources = columns.map((path) => path.split('.').reduce((object, part) => object[part], series));
  const threshold = gapThreshold(series);
  const out = [[], ...columns.map(() => [])];
  for (let i = 0; i < series.time.length; i++) {
    if (i > 0 && series.time[i] - series.time[i - 1] > threshold) {
      out[0].push((series.time[i - 1] + series.time[i]) / 2);
      for (let c = 0; c < sources.length; c++) out[c + 1].push(null);
    }
    out[0].push(series.time[i]);
    for (let c = 0; c < sources.length; c++) out[c + 1].push(sources[c][i]);
  }
  return out;
}
