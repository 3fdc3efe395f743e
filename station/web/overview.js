// The overview: a card per station with its last reading, the reading's age, and its last 24 hours,
// all from one answer of /api/overview. Every name comes from a user, so it only ever reaches the
// page as text (textContent).
import {
  alertsUrl, chartColumns, firingByStation, formatAge, formatCelsius, formatPercent, getJson, kPollMilliseconds,
  kStaleSeconds, pollWhileVisible, stationHref,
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
  const alert = element('div', 'alert');
  const values = element('div', 'values');
  const temperature = element('span', 'temperature');
  const humidity = element('span', 'humidity');
  values.append(temperature, humidity);
  const dewPoint = element('div', 'dew-point');
  const age = element('div', 'age');
  const chart = element('div', 'spark');
  const few = element('ul', 'few');
  link.append(head, alert, values, dewPoint, age, chart, few);
  item.append(link);
  return { item, name, state, alert, temperature, humidity, dewPoint, age, chart, few, canvas: null, drawn: null, station: null };
}

const kSparkHeight = 70;
// Temperature and humidity, each on a scale of its own.
const kSparkLines = [{ column: 1, colour: '#c8412c' }, { column: 2, colour: '#1f6fb4' }];

// A card's day as two lines on a canvas of its own: nothing but the lines, so that a thousand
// cards draw in a moment (a charting library's axes, legends and cursors cost each one more than
// the whole drawing). DATA is chartColumns' output, whose nulls break the line; FROM and TO
// (seconds) are the chart's ends.
// WIDTH is the chart's, in CSS pixels.
function drawSpark(card, width) {
  const { data, from, to } = card.drawn;
  const ratio = window.devicePixelRatio || 1;
  if (!card.canvas) {
    card.canvas = document.createElement('canvas');
    card.chart.append(card.canvas);
  }
  const canvas = card.canvas;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(kSparkHeight * ratio);
  canvas.style.width = `${width}px`;
  canvas.style.height = `${kSparkHeight}px`;
  const context = canvas.getContext('2d');
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, width, kSparkHeight);
  const x = (t) => ((t - from) / (to - from)) * width;
  const margin = 3;
  for (const { column, colour } of kSparkLines) {
    const values = data[column].filter((v) => v != null);
    const low = Math.min(...values);
    const span = Math.max(...values) - low;
    // A flat day is drawn across the middle.
    const y = (v) => (span === 0 ? kSparkHeight / 2 : margin + (1 - (v - low) / span) * (kSparkHeight - 2 * margin));
    context.beginPath();
    let drawing = false;
    for (let i = 0; i < data[0].length; i++) {
      const v = data[column][i];
      if (v == null) {
        drawing = false;
      } else if (drawing) {
        context.lineTo(x(data[0][i]), y(v));
      } else {
        context.moveTo(x(data[0][i]), y(v));
        drawing = true;
      }
    }
    context.strokeStyle = colour;
    context.lineWidth = 1.5;
    context.lineJoin = 'round';
    context.stroke();
  }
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

// FIRING: the names of the station's rules that fire now.
function fillCard(card, station, firing) {
  card.station = station;
  card.name.textContent = station.name;
  card.item.classList.toggle('alerting', firing.length > 0);
  card.alert.textContent = firing.length > 0 ? `Alert: ${firing.join(', ')}` : '';
  const latest = station.latest;
  card.temperature.textContent = formatCelsius(latest ? latest.temperature : null);
  card.humidity.textContent = formatPercent(latest ? latest.humidity : null);
  card.dewPoint.textContent = latest ? `Dew point ${formatCelsius(latest.dewPoint)}` : '';
  showAge(card);
}

// The station's day: a chart when it has enough readings to draw a line (drawn by drawCharts),
// else its readings as text (or nothing, when it had none).
function showDay(card, day) {
  const rows = day.time.length;
  const charted = rows >= kFewestCharted;
  card.chart.hidden = !charted;
  card.few.hidden = charted;
  if (!charted) {
    card.canvas?.remove();
    card.canvas = null;
    card.drawn = null;
    const lines = day.time.map((t, i) => element('li', null,
      `${kShortTime.format(t * 1000)} · ${formatCelsius(day.temperature.mean[i])} · ${formatPercent(day.humidity.mean[i])}`));
    if (rows === 0 && card.station.latest) lines.push(element('li', null, 'No readings in the last 24 hours'));
    card.few.replaceChildren(...lines);
    return;
  }
  // The chart always spans the whole day, however much of it has readings.
  card.drawn = {
    data: chartColumns(day, ['temperature.mean', 'humidity.mean']),
    from: Date.parse(day.from) / 1000,
    to: Date.parse(day.to) / 1000,
  };
}

// Every chart's width is read before any is drawn: reading one after another was drawn would
// lay the page out again for each card.
function drawCharts() {
  const charted = [...cards.values()].filter((card) => card.drawn);
  const widths = charted.map((card) => Math.max(100, card.chart.clientWidth));
  charted.forEach((card, i) => drawSpark(card, widths[i]));
}

async function refresh() {
  let answer, alerts;
  try {
    [answer, alerts] = await Promise.all([getJson('/api/overview'), getJson(alertsUrl())]);
  } catch (error) {
    statusElement.textContent = `The station does not answer (${error.message}); trying again.`;
    return;
  }
  answeredAt = Date.now();
  const firing = firingByStation(alerts);
  const shown = answer.stations.map((station) => {
    let card = cards.get(station.id);
    if (!card) {
      card = makeCard(station.id);
      cards.set(station.id, card);
    }
    fillCard(card, station, firing.get(station.id) ?? []);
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
  drawCharts();
  // Marked on the page's timeline once, after the first answer has drawn every card, where the
  // benchmark (and anyone) can read how long the overview took.
  if (performance.getEntriesByName('overview-drawn').length === 0) performance.mark('overview-drawn');
}

function tickAges() {
  for (const card of cards.values()) showAge(card);
}

pollWhileVisible(refresh, kPollMilliseconds);
setInterval(tickAges, 1000);
window.addEventListener('resize', drawCharts);
