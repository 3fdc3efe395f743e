// A station's page: temperature, dew point and humidity over a chosen range, in the browser's own
// time zone. The range comes from the buttons, from a drag across a chart, or from panning; each
// change asks the API for that range at about one point per pixel, so zooming in shows detail.
import {
  alertsUrl, ApiError, chartColumns, csvUrl, firingPeriods, formatAge, formatCelsius, formatPercent, getJson,
  stationFromPath, stationHref, kPollMilliseconds, kStaleSeconds, pollWhileVisible, readingsUrl,
} from './common.js';

const kRangeSeconds = { hour: 3600, day: 86400, week: 7 * 86400, month: 30 * 86400, year: 365 * 86400 };
const kShortestRange = 60 * 1000;
const kTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

const nameElement = document.getElementById('name');
const latestElement = document.getElementById('latest');
const messageElement = document.getElementById('message');
const shownElement = document.getElementById('shown');
const csvLink = document.getElementById('csv');
const rangeButtons = [...document.querySelectorAll('[data-range]')];

// What the address names: the station's id, or for a station that reported without a token, an
// old link's key. The API is asked by the id once the station is known.
const named = stationFromPath(location.pathname);
const state = {
  station: null,
  // The server's clock minus the browser's, so that "the last hour" is the server's last hour.
  clockOffset: 0,
  answeredAt: 0,
  // The range shown, in milliseconds, and the button it came from ('custom' after a drag or pan).
  range: { name: 'day', from: 0, to: 0 },
  charts: [],
  loading: null,
  firstDrawMarked: false,
  // The station's firing periods ({from, to} in seconds, `to` null while firing), shaded on the charts.
  periods: [],
};

function serverNow() {
  return Date.now() + state.clockOffset;
}

function say(text) {
  messageElement.textContent = text;
}

// The range a button names; null while the station has no readings to show.
function rangeNamed(name) {
  const station = state.station;
  if (!station.latest) return null;
  if (name === 'all') return { name, from: Date.parse(station.first), to: Date.parse(station.last) };
  const now = serverNow();
  return { name, from: now - kRangeSeconds[name] * 1000, to: now };
}

function bucketText(series) {
  if (series.kind !== 'buckets') return 'every reading';
  const s = series.bucketSeconds;
  const span = s % 86400 === 0 ? `${s / 86400} d` : s % 3600 === 0 ? `${s / 3600} h` : `${s / 60} min`;
  return `each point ${span} of readings: the mean, and a band from the lowest to the highest`;
}

// The file name offered for the download: the station's name, in characters any system accepts.
function csvFileName() {
  const base = state.station.name.replace(/[^A-Za-z0-9._-]+/g, '_').replace(/^[._]+/, '');
  return `${base || 'station'}.csv`;
}

function valueFormat(unit) {
  return (u, value) => (value == null ? '—' : `${value.toFixed(2)} ${unit}`);
}

function chartOptions(width, height, series, bands, unit) {
  return {
    width,
    height,
    cursor: { sync: { key: 'station-page' }, drag: { x: true, y: false, setScale: false } },
    scales: { x: { time: true, range: () => [state.range.from / 1000, state.range.to / 1000] } },
    series: [{ label: 'Time', value: '{YYYY}-{MM}-{DD} {HH}:{mm}:{ss}' }, ...series],
    bands,
    axes: [{}, { values: (u, ticks) => ticks.map((tick) => `${tick} ${unit}`), size: 60 }],
    hooks: {
      setSelect: [onSelect],
      // The first chart drawn with readings is marked on the page's timeline (performance.mark),
      // where anyone can read how long the page took from navigation to a chart.
      draw: [drawPeriods, (u) => {
        if (!state.firstDrawMarked && u.data[0].length > 0) {
          state.firstDrawMarked = true;
          performance.mark('first-chart-drawn');
        }
      }],
    },
  };
}

// The firing periods as shaded bands over the plot, under the cursor's layer: elements rather
// than paint, so that each says what it marks. A period shorter than two pixels is drawn two wide.
function drawPeriods(u) {
  for (const band of u.over.querySelectorAll('.alert-band')) band.remove();
  const width = u.over.clientWidth;
  const now = serverNow() / 1000;
  for (const period of state.periods) {
    const left = Math.max(0, u.valToPos(period.from, 'x'));
    const right = Math.min(width, u.valToPos(period.to ?? now, 'x'));
    if (right < 0 || left > width) continue;
    const band = document.createElement('div');
    band.className = 'alert-band';
    band.title = `${period.name} firing`;
    band.style.left = `${Math.min(left, width - 2)}px`;
    band.style.width = `${Math.max(2, right - left)}px`;
    u.over.append(band);
  }
}

function bandSeries(label, colour, faint, unit) {
  const value = valueFormat(unit);
  return [
    { label: `${label} min`, stroke: faint, width: 1, value },
    { label, stroke: colour, width: 2, value },
    { label: `${label} max`, stroke: faint, width: 1, value },
  ];
}

function makeCharts(data) {
  const width = chartWidth();
  const height = chartHeight();
  const temperature = new uPlot(chartOptions(width, height, [
    ...bandSeries('Temperature', '#c8412c', 'rgba(200, 65, 44, 0.35)', '°C'),
    { label: 'Dew point', stroke: '#6a3fb5', width: 1.5, value: valueFormat('°C') },
  ], [{ series: [3, 1], fill: 'rgba(200, 65, 44, 0.15)' }], '°C'),
  data.temperature, document.getElementById('temperature-chart'));
  const humidity = new uPlot(chartOptions(width, height,
    bandSeries('Humidity', '#1f6fb4', 'rgba(31, 111, 180, 0.35)', '%'),
    [{ series: [3, 1], fill: 'rgba(31, 111, 180, 0.15)' }], '%'),
  data.humidity, document.getElementById('humidity-chart'));
  state.charts = [temperature, humidity];
}

function chartWidth() {
  return Math.max(240, document.getElementById('temperature-chart').clientWidth);
}

function chartHeight() {
  return window.innerWidth < 600 ? 200 : 280;
}

function onSelect(u) {
  if (u.select.width < 3) return;
  const from = u.posToVal(u.select.left, 'x') * 1000;
  const to = u.posToVal(u.select.left + u.select.width, 'x') * 1000;
  for (const chart of state.charts) chart.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
  showRange({ name: 'custom', from, to: Math.max(to, from + kShortestRange) });
}

function showLatest() {
  const latest = state.station.latest;
  latestElement.replaceChildren();
  if (!latest) {
    latestElement.textContent = 'No readings yet';
    return;
  }
  const age = latest.ageSeconds + (Date.now() - state.answeredAt) / 1000;
  const stale = age > kStaleSeconds;
  const tag = document.createElement('span');
  tag.className = stale ? 'state stale' : 'state';
  tag.textContent = stale ? 'Stale' : 'Live';
  latestElement.append(
    `${formatCelsius(latest.temperature)} · ${formatPercent(latest.humidity)} · ` +
      `dew point ${formatCelsius(latest.dewPoint)} · ${formatAge(age)} `,
    tag);
}

function listItem(className, text) {
  const item = document.createElement('li');
  if (className) item.className = className;
  item.textContent = text;
  return item;
}

// The station's rules with their states, and each firing period, newest first. Names come from a
// user: text only.
function showAlerts(alerts) {
  const box = document.getElementById('alerts');
  box.hidden = alerts.rules.length === 0;
  const stateWords = { ok: 'OK', pending: 'Pending', firing: 'Firing' };
  document.getElementById('alert-rules').replaceChildren(...alerts.rules.map((rule) => {
    const item = listItem('alert-rule', `${rule.name}: ${rule.description} `);
    const tag = document.createElement('span');
    tag.className = `rule-state ${rule.state}`;
    tag.textContent = stateWords[rule.state] ?? rule.state;
    item.append(tag);
    if (rule.state !== 'ok' && rule.since) item.append(` since ${kTimeFormat.format(Date.parse(rule.since))}`);
    return item;
  }));
  const periods = firingPeriods(alerts);
  state.periods = periods;
  const seconds = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'medium' });
  document.getElementById('alert-history').replaceChildren(...[...periods].reverse().map((period) => {
    const fired = `${period.name} fired ${seconds.format(period.from * 1000)}`;
    return listItem('alert-period', period.to == null ? `${fired}, still firing` :
      `${fired}, resolved ${seconds.format(period.to * 1000)} (lasted ${formatAge(period.to - period.from)
        .replace(/ ago$/, '')})`);
  }));
  for (const chart of state.charts) chart.redraw(false, false);
}

async function loadAlerts() {
  try {
    showAlerts(await getJson(alertsUrl(state.station.id)));
  } catch (error) {
    say(`The alerts could not be loaded: ${error.message}`);
  }
}

async function loadStation() {
  const answer = await getJson('/api/stations');
  state.answeredAt = Date.now();
  state.clockOffset = Date.parse(answer.now) - state.answeredAt;
  return answer.stations.find((station) => station.id === named) ||
    answer.stations.find((station) => station.key === named) || null;
}

async function showRange(range) {
  state.range = range;
  for (const button of rangeButtons) button.setAttribute('aria-pressed', String(button.dataset.range === range.name));
  if (range.name !== 'custom') history.replaceState(null, '', `#${range.name}`);
  csvLink.href = csvUrl(state.station.id, range.from, range.to, Intl.DateTimeFormat().resolvedOptions().timeZone);
  csvLink.download = csvFileName();
  shownElement.textContent = `${kTimeFormat.format(range.from)} – ${kTimeFormat.format(range.to)}`;

  // A newer choice wins: the answer for an older one is dropped.
  if (state.loading) state.loading.abort();
  const loading = new AbortController();
  state.loading = loading;
  const points = Math.min(10000, Math.max(200, Math.round(chartWidth())));
  let series;
  try {
    series = await getJson(readingsUrl(state.station.id, range.from, range.to, points), loading.signal);
  } catch (error) {
    if (error.name !== 'AbortError') say(`The readings could not be loaded: ${error.message}`);
    return;
  }
  if (state.loading !== loading) return;
  state.loading = null;
  const data = {
    temperature: chartColumns(series, ['temperature.min', 'temperature.mean', 'temperature.max', 'dewPoint']),
    humidity: chartColumns(series, ['humidity.min', 'humidity.mean', 'humidity.max']),
  };
  say(series.time.length === 0 ? 'No readings in this range.' : '');
  shownElement.textContent += ` · ${bucketText(series)}`;
  if (state.charts.length === 0) {
    makeCharts(data);
  } else {
    state.charts[0].setData(data.temperature);
    state.charts[1].setData(data.humidity);
  }
}

function shift(fraction) {
  if (!state.station.latest) return;
  const { from, to } = state.range;
  const step = (to - from) * fraction;
  showRange({ name: 'custom', from: from + step, to: to + step });
}

function zoomOut() {
  if (!state.station.latest) return;
  const { from, to } = state.range;
  const half = to - from;
  showRange({ name: 'custom', from: from - half / 2, to: to + half / 2 });
}

function showNamed(name) {
  const range = rangeNamed(name);
  if (range) {
    showRange(range);
  } else {
    say('This station has no readings yet.');
  }
}

async function refresh() {
  let station;
  try {
    station = await loadStation();
  } catch (error) {
    say(`The station does not answer (${error.message}); trying again.`);
    return;
  }
  if (!station) return;
  state.station = station;
  showLatest();
  loadAlerts();
  // A named range follows the clock; one chosen by hand stays where it was put.
  if (state.range.name !== 'custom') showNamed(state.range.name);
}

async function start() {
  if (named == null) {
    say('This address names no station.');
    return;
  }
  let station;
  try {
    station = await loadStation();
  } catch (error) {
    say(error instanceof ApiError ? `The station list could not be loaded: ${error.message}` :
      `The station does not answer (${error.message}).`);
    return;
  }
  if (!station) {
    nameElement.textContent = 'Unknown station';
    say(`No station has the id ${named}.`);
    return;
  }
  state.station = station;
  // An old link by key: the address shown and kept from now on is the id's.
  if (named !== station.id) history.replaceState(null, '', stationHref(station.id) + location.hash);
  nameElement.textContent = station.name;
  document.title = `${station.name} · Dewlark station`;
  showLatest();
  for (const button of rangeButtons) {
    button.addEventListener('click', () => showNamed(button.dataset.range));
  }
  document.getElementById('earlier').addEventListener('click', () => shift(-0.5));
  document.getElementById('later').addEventListener('click', () => shift(0.5));
  document.getElementById('zoom-out').addEventListener('click', zoomOut);
  window.addEventListener('resize', () => {
    for (const chart of state.charts) chart.setSize({ width: chartWidth(), height: chartHeight() });
  });
  const asked = location.hash.slice(1);
  state.range.name = asked in kRangeSeconds || asked === 'all' ? asked : 'day';
  // A station without readings yet waits for its first: the next polls draw it.
  showNamed(state.range.name);
  loadAlerts();
  // The first poll would only repeat what was just asked.
  let first = true;
  pollWhileVisible(() => {
    if (!first) refresh();
    first = false;
  }, kPollMilliseconds);
  setInterval(showLatest, 1000);
}

start();
