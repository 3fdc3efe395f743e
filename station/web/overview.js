// The overview: a card per station with its last reading, the reading's age, and its last 24 hours,
// all from one answer of /api/overview. Every name comes from a user, so it only ever reaches the
// page as text (textContent).
import {
  chartColumns, formatAge, formatCelsius, formatPercent, getJson, kPollMilliseconds, kStaleSeconds,
  pollWhileVisible, stationHref,
} from './common.js';

// A day with fewer readings than this is listed as text: a chart of one or two points is a
// stray mark, not a line.
const kFewestCharted = 3;
const kShortTime = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
const cardsElement = document.getElementById('cards');
const statusElement = document.getElementById('status');
const emptyElement = document.getElementById('empty');

// One card per station id, kept across polls so that its chart is updated rather than made anew.
const cards = new Map();
// When the last answer came, on the browser's clock, and the ages it gave: ages then count on
// from the server's figure, so a browser whose clock is off still shows the right age.
let answeredAt = 0;

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = text;
  return node;
}

function makeCard(id) {
  const item = element('li', 'card');
  const link = element('a', 'card-link');
  link.href = stationHref(id);
  const head = element('div', 'card-head');
  const name = element('h2', 'name');
  const state = element('span', 'state');
  head.append(name, state);
  const values = element('div', 'values');
  const temperature = element('span', 'temperature');
  const humidity = element('span', 'humidity');
  values.append(temperature, humidity);
  const dewPoint = element('div', 'dew-point');
  const age = element('div', 'age');
  const chart = element('div', 'spark');
  const few = element('ul', 'few');
  link.append(head, values, dewPoint, age, chart, few);
  item.append(link);
  return { item, name, state, temperature, humidity, dewPoint, age, chart, few, plot: null, station: null };
}

function sparkOptions(width) {
  return {
    width,
    height: 70,
    legend: { show: false },
    cursor: { show: false },
    select: { show: false },
    axes: [{ show: false }, { show: false, scale: '°C' }, { show: false, scale: '%' }],
    scales: { x: { time: true }, '°C': {}, '%': {} },
    series: [
      {},
      { scale: '°C', stroke: '#c8412c', width: 1.5 },
      { scale: '%', stroke: '#1f6fb4', width: 1.5 },
    ],
  };
}

function showAge(card) {
  const latest = card.station.latest;
  card.item.classList.toggle('silent', !latest);
  if (!latest) {
    card.age.textContent = 'No readings yet';
    card.item.classList.remove('stale');
    card.state.textContent = '';
    return;
  }
  const age = latest.ageSeconds + (Date.now() - answeredAt) / 1000;
  card.age.textContent = formatAge(age);
  card.age.title = new Date(latest.time).toLocaleString();
  const stale = age > kStaleSeconds;
  card.item.classList.toggle('stale', stale);
  card.state.textContent = stale ? 'Stale' : 'Live';
}

function fillCard(card, station) {
  card.station = station;
  card.name.textContent = station.name;
  const latest = station.latest;
  card.temperature.textContent = formatCelsius(latest ? latest.temperature : null);
  card.humidity.textContent = formatPercent(latest ? latest.humidity : null);
  card.dewPoint.textContent = latest ? `Dew point ${formatCelsius(latest.dewPoint)}` : '';
  showAge(card);
}

// The station's day: a chart when it has enough readings to draw a line, else its readings as
// text (or nothing, when it had none).
function showDay(card, day) {
  const rows = day.time.length;
  const charted = rows >= kFewestCharted;
  card.chart.hidden = !charted;
  card.few.hidden = charted;
  if (!charted) {
    if (card.plot) {
      card.plot.destroy();
      card.plot = null;
    }
    const lines = day.time.map((t, i) => element('li', null,
      `${kShortTime.format(t * 1000)} · ${formatCelsius(day.temperature.mean[i])} · ${formatPercent(day.humidity.mean[i])}`));
    if (rows === 0 && card.station.latest) lines.push(element('li', null, 'No readings in the last 24 hours'));
    card.few.replaceChildren(...lines);
    return;
  }
  const data = chartColumns(day, ['temperature.mean', 'humidity.mean']);
  if (!card.plot) {
    card.plot = new uPlot(sparkOptions(Math.max(100, card.chart.clientWidth)), data, card.chart);
  } else {
    card.plot.setData(data);
  }
  // The chart always spans the whole day, however much of it has readings.
  card.plot.setScale('x', { min: Date.parse(day.from) / 1000, max: Date.parse(day.to) / 1000 });
}

async function refresh() {
  let answer;
  try {
    answer = await getJson('/api/overview');
  } catch (error) {
    statusElement.textContent = `The station does not answer (${error.message}); trying again.`;
    return;
  }
  answeredAt = Date.now();
  const shown = answer.stations.map((station) => {
    let card = cards.get(station.id);
    if (!card) {
      card = makeCard(station.id);
      cards.set(station.id, card);
    }
    fillCard(card, station);
    return card;
  });
  const ids = new Set(answer.stations.map((station) => station.id));
  for (const id of cards.keys()) {
    if (!ids.has(id)) cards.delete(id);
  }
  // The cards follow the server's order (by name); moving an existing card keeps its chart.
  const items = shown.map((card) => card.item);
  if (items.some((item, index) => cardsElement.children[index] !== item) ||
      cardsElement.children.length !== items.length) {
    cardsElement.replaceChildren(...items);
  }
  emptyElement.hidden = cards.size !== 0;
  statusElement.textContent =
    `${cards.size} station${cards.size === 1 ? '' : 's'} · updated ${new Date().toLocaleTimeString()}`;
  for (const [index, station] of answer.stations.entries()) showDay(shown[index], station.day);
}

function tickAges() {
  for (const card of cards.values()) showAge(card);
}

pollWhileVisible(refresh, kPollMilliseconds);
setInterval(tickAges, 1000);
window.addEventListener('resize', () => {
  for (const card of cards.values()) {
    if (card.plot) card.plot.setSize({ width: Math.max(100, card.chart.clientWidth), height: 70 });
  }
});
