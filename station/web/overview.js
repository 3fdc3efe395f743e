// The overview: a card per station with its last reading, the reading's age, and its last 24 hours.
// Every name comes from a user, so it only ever reaches the page as text (textContent).
import {
  chartColumns, formatAge, formatCelsius, formatPercent, getJson, kPollMilliseconds, kStaleSeconds,
  readingsUrl, stationHref,
} from './common.js';

const kDaySeconds = 24 * 3600;
const cardsElement = document.getElementById('cards');
const statusElement = document.getElementById('status');
const emptyElement = document.getElementById('empty');

// One card per key, kept across polls so that its chart is updated rather than made anew.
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

function makeCard(key) {
  const item = element('li', 'card');
  const link = element('a', 'card-link');
  link.href = stationHref(key);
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
  link.append(head, values, dewPoint, age, chart);
  item.append(link);
  return { item, name, state, temperature, humidity, dewPoint, age, chart, plot: null, station: null };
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

async function drawSpark(card, now) {
  if (!card.station.latest) return;
  const width = Math.max(100, card.chart.clientWidth);
  const url = readingsUrl(card.station.key, now - kDaySeconds * 1000, now, Math.min(400, width));
  const series = await getJson(url);
  const data = chartColumns(series, ['temperature.mean', 'humidity.mean']);
  if (!card.plot) {
    card.plot = new uPlot(sparkOptions(width), data, card.chart);
  } else {
    card.plot.setData(data);
  }
  // The chart always spans the whole day, however much of it has readings.
  card.plot.setScale('x', { min: (now / 1000) - kDaySeconds, max: now / 1000 });
}

async function refresh() {
  let answer;
  try {
    answer = await getJson('/api/stations');
  } catch (error) {
    statusElement.textContent = `The station does not answer (${error.message}); trying again.`;
    return;
  }
  answeredAt = Date.now();
  const now = Date.parse(answer.now);
  const shown = answer.stations.map((station) => {
    let card = cards.get(station.key);
    if (!card) {
      card = makeCard(station.key);
      cards.set(station.key, card);
    }
    fillCard(card, station);
    return card;
  });
  const keys = new Set(answer.stations.map((station) => station.key));
  for (const key of cards.keys()) {
    if (!keys.has(key)) cards.delete(key);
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
  const drawn = await Promise.allSettled([...cards.values()].map((card) => drawSpark(card, now)));
  if (drawn.some((result) => result.status === 'rejected')) {
    statusElement.textContent += ' · some charts could not be loaded';
  }
}

function tickAges() {
  for (const card of cards.values()) showAge(card);
}

refresh();
setInterval(refresh, kPollMilliseconds);
setInterval(tickAges, 1000);
window.addEventListener('resize', () => {
  for (const card of cards.values()) {
    if (card.plot) card.plot.setSize({ width: Math.max(100, card.chart.clientWidth), height: 70 });
  }
});
