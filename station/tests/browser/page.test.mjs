// The station's page in Debian's chromium, against the real station on loopback with a data
// folder made through its own commands: history imported from a Dewlark log, stations added and
// renamed, and live readings sent as Dewlark sends them.
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  addAlert, artifactsDir, dewPoint, importReadings, launchBrowser, removeFolder, report, startStation, station,
  syntheticReading, temporaryFolder,
} from './support.mjs';

const kDesktop = { width: 1280, height: 900 };
const kPhone = { width: 390, height: 844 };
// The browser's zone for every page here: nine hours east of UTC all year, so the times the
// page and its CSV show can be checked against UTC by a fixed offset.
const kTimeZone = 'Asia/Tokyo';
const kTokyoOffsetSeconds = 9 * 3600;
// The colour of the temperature's mean line on a station's page.
const kTemperatureRgb = [200, 65, 44];
const kXssName = '<img src=x onerror=alert(1)>';

const nowMinute = Math.floor(Date.now() / 60_000) * 60;
function minutes(from, to) {
  const out = [];
  for (let t = from; t <= to; t += 60) out.push(t);
  return out;
}

// A week of minutes that ends two minutes ago, with three hours missing three days ago: whatever
// bucket size the server picks for a week (up to an hour), at least one bucket there is empty.
const gap = { from: nowMinute - 3 * 86400, to: nowMinute - 3 * 86400 + 3 * 3600 };
const greenhouseHistory = minutes(nowMinute - 7 * 86400, nowMinute - 120)
  .filter((t) => t < gap.from || t >= gap.to)
  .map(syntheticReading);
// Two days that ended an hour ago: a stale station.
const cellarHistory = minutes(nowMinute - 2 * 86400, nowMinute - 3600).map(syntheticReading);

const live = {
  greenhouse: { temperature: 23.5, humidity: 41.2 },
  xss: { temperature: -3.75, humidity: 88 },
  // Dewlark's address held a query already, so its report has two question marks.
  plain: { address: '/cgi-bin/store.cgi?id=3', temperature: 12.25, humidity: 60.5 },
};

const fixture = {};
let browser;

// The report path that `add` printed: the right to report, which no page may show.
function keyFromAddOutput(stdout) {
  const key = stdout.trim().split(/\s+/).pop();
  assert.match(key, /^\//, `add printed no report path: ${stdout}`);
  return key;
}

async function stationsNow() {
  const response = await fetch(`${fixture.server.url}/api/stations`, { signal: AbortSignal.timeout(5000) });
  assert.equal(response.status, 200);
  return response.json();
}

async function openPage(viewport, address) {
  const context = await browser.newContext({ viewport, timezoneId: kTimeZone, acceptDownloads: true });
  const page = await context.newPage();
  page.setDefaultTimeout(15_000);
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss().catch(() => {});
  });
  const readingRequests = [];
  const apiRequests = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname === '/api/readings') readingRequests.push(url);
    if (url.pathname.startsWith('/api/')) apiRequests.push(url.pathname);
  });
  if (address) await page.goto(fixture.server.url + address);
  return { context, page, dialogs, readingRequests, apiRequests };
}

async function waitForCards(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('li.card').length === n, count);
}

function card(page, name) {
  return page.locator('li.card').filter({ has: page.getByRole('heading', { name, exact: true }) });
}

// A station's page once its first chart is drawn, on the range NAME.
async function openStation(viewport, id, range) {
  const opened = await openPage(viewport, `/station/${encodeURIComponent(id)}#${range}`);
  await opened.page.waitForFunction(() => performance.getEntriesByName('first-chart-drawn').length > 0);
  return opened;
}

// Does ACTION and waits for the /api/readings answer it brings; the address the page asked.
async function readingsAfter(opened, action) {
  const answered = opened.page.waitForResponse((r) => new URL(r.url()).pathname === '/api/readings');
  await action();
  await answered;
  return opened.readingRequests[opened.readingRequests.length - 1];
}

const secondsOf = (iso) => Date.parse(iso) / 1000;

// Pixels of the temperature line's colour in the plot area of the temperature chart, across all
// of it or in a strip [x0, x1) of CSS pixels from the plot's left edge.
async function temperatureLinePixels(page, strip) {
  return page.evaluate(({ rgb, strip }) => {
    const box = document.getElementById('temperature-chart');
    const canvas = box.querySelector('canvas');
    const plot = box.querySelector('.u-over').getBoundingClientRect();
    const frame = canvas.getBoundingClientRect();
    const scale = canvas.width / frame.width;
    const left = Math.round((plot.left - frame.left + (strip ? strip[0] : 0)) * scale);
    const width = Math.max(1, Math.round((strip ? strip[1] - strip[0] : plot.width) * scale));
    const top = Math.round((plot.top - frame.top) * scale);
    const height = Math.round(plot.height * scale);
    const pixels = canvas.getContext('2d').getImageData(left, top, width, height).data;
    let count = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i + 3] > 200 && Math.abs(pixels[i] - rgb[0]) < 40 && Math.abs(pixels[i + 1] - rgb[1]) < 40 &&
          Math.abs(pixels[i + 2] - rgb[2]) < 40) count++;
    }
    return { count, plotWidth: plot.width };
  }, { rgb: kTemperatureRgb, strip });
}

async function screenshot(page, name) {
  await mkdir(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, `${name}.png`), fullPage: true });
}

async function fitsWidth(page) {
  return page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
}

before(async () => {
  fixture.data = await temporaryFolder('dewlark-station-page-');
  const data = fixture.data;
  await (await startStation(data)).stop();  // serve makes the database, the commands use it
  fixture.greenhouse = keyFromAddOutput(await station(data, 'add', 'Greenhouse'));
  fixture.cellar = keyFromAddOutput(await station(data, 'add', 'Cellar door'));
  await station(data, 'rename', fixture.cellar, 'Cellar');
  fixture.xss = keyFromAddOutput(await station(data, 'add', kXssName));
  fixture.attic = keyFromAddOutput(await station(data, 'add', 'Attic'));
  await importReadings(data, fixture.greenhouse, greenhouseHistory);
  await importReadings(data, fixture.cellar, cellarHistory);
  fixture.server = await startStation(data);
  const port = fixture.server.port;
  assert.equal(await report(port, fixture.greenhouse, live.greenhouse.temperature, live.greenhouse.humidity), 200);
  assert.equal(await report(port, fixture.xss, live.xss.temperature, live.xss.humidity), 200);
  assert.equal(await report(port, live.plain.address, live.plain.temperature, live.plain.humidity), 200);
  fixture.stations = (await stationsNow()).stations;
  fixture.plain = fixture.stations.find((s) => s.key === live.plain.address);
  assert.ok(fixture.plain, 'the station made by a report is listed');
  // The public id of each station that add made, by its name there.
  const idOf = (name) => fixture.stations.find((s) => s.name === name).id;
  fixture.ids = {
    greenhouse: idOf('Greenhouse'), cellar: idOf('Cellar'), xss: idOf(kXssName), attic: idOf('Attic'),
  };
  // The secret part of every token, which no page or answer may hold.
  fixture.secrets = [fixture.greenhouse, fixture.cellar, fixture.xss, fixture.attic].map((k) => k.split('/').pop());
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (fixture.server) await fixture.server.stop();
  if (fixture.data) await removeFolder(fixture.data);
});

describe('the overview', () => {
  test('shows every station with its latest values, the stale one marked, every name as text', async () => {
    const { context, page, dialogs, apiRequests } = await openPage(kDesktop, '/');
    await waitForCards(page, 5);
    const expected = [
      { name: 'Greenhouse', ...live.greenhouse, state: 'Live' },
      { name: kXssName, ...live.xss, state: 'Live' },
      { name: fixture.plain.name, ...live.plain, state: 'Live' },
      { name: 'Cellar', ...cellarHistory[cellarHistory.length - 1], state: 'Stale' },
    ];
    for (const station of expected) {
      const shown = card(page, station.name);
      assert.equal(await shown.count(), 1, `one card for ${station.name}`);
      assert.equal(await shown.locator('.temperature').textContent(), `${station.temperature.toFixed(1)} °C`);
      assert.equal(await shown.locator('.humidity').textContent(), `${station.humidity.toFixed(1)} %`);
      // The API gives the dew point to three decimals, which the card rounds to one: within 0.06
      // of the exact figure.
      const dew = /^Dew point (-?\d+\.\d) °C$/.exec(await shown.locator('.dew-point').textContent());
      assert.ok(dew, `${station.name}'s dew point is shown`);
      const exact = dewPoint(station.temperature, station.humidity);
      assert.ok(Math.abs(Number(dew[1]) - exact) <= 0.06, `${station.name}: dew point ${dew[1]}, exactly ${exact}`);
      assert.equal(await shown.locator('.state').textContent(), station.state);
      assert.equal(await shown.evaluate((node) => node.classList.contains('stale')), station.state === 'Stale');
    }
    assert.match(await card(page, 'Greenhouse').locator('.age').textContent(), /^\d+ s ago$/);
    assert.equal(await card(page, 'Cellar').locator('.age').textContent(), '1 h ago');
    assert.equal(await card(page, 'Attic').locator('.age').textContent(), 'No readings yet');

    // The name that is markup stays text: no image element, no script run.
    assert.equal(await page.locator('img').count(), 0);
    assert.deepEqual(dialogs, []);
    // The days with readings enough for a line are drawn (the stale one's day has its last 23
    // hours); a day of one reading is that reading as text, with no chart and no stray mark.
    await page.waitForFunction(() => document.querySelectorAll('li.card .spark canvas').length === 2);
    for (const name of ['Greenhouse', 'Cellar']) assert.equal(await card(page, name).locator('canvas').count(), 1, name);
    for (const station of [{ name: kXssName, ...live.xss }, { name: fixture.plain.name, ...live.plain }]) {
      const shown = card(page, station.name);
      assert.equal(await shown.locator('canvas').count(), 0, `no chart for ${station.name}`);
      assert.equal(await shown.locator('.spark').isVisible(), false);
      const lines = await shown.locator('.few li').allTextContents();
      // The reading's time as the browser writes a time of day in its zone, and its values.
      const at = Date.parse(fixture.stations.find((s) => s.name === station.name).latest.time);
      const time = await page.evaluate((t) =>
        new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' }).format(t), at);
      assert.deepEqual(lines, [`${time} · ${station.temperature.toFixed(1)} °C · ${station.humidity.toFixed(1)} %`]);
    }
    assert.equal(await card(page, 'Attic').locator('.few li').count(), 0, 'nothing listed without readings');
    // Everything above came from one answer of each: the stations and their alerts.
    assert.deepEqual([...apiRequests].sort(), ['/api/alerts', '/api/overview']);
    // The links name stations by id: no token in the page.
    const html = await page.content();
    for (const secret of fixture.secrets) assert.ok(!html.includes(secret), 'a token in the overview');
    assert.equal(await card(page, 'Greenhouse').locator('a').getAttribute('href'), `/station/${fixture.ids.greenhouse}`);
    await screenshot(page, 'overview-desktop');
    await context.close();
  });

  test('takes a new reading without a reload', async () => {
    const { context, page } = await openPage(kDesktop);
    // The page's own clock, run forward past its next poll; the server's stays real.
    await page.clock.install();
    await page.goto(`${fixture.server.url}/`);
    await waitForCards(page, 5);
    const plainCard = card(page, fixture.plain.name);
    assert.equal(await plainCard.locator('.temperature').textContent(), '12.3 °C');
    // Gone if the page were loaded again.
    await page.evaluate(() => { window.sameDocument = true; });
    assert.equal(await report(fixture.server.port, live.plain.address, 30.04, 20.5), 200);
    await page.clock.fastForward(31_000);
    const deadline = Date.now() + 10_000;
    let shown;
    while ((shown = await plainCard.locator('.temperature').textContent()) !== '30.0 °C' && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(shown, '30.0 °C');
    assert.equal(await plainCard.locator('.humidity').textContent(), '20.5 %');
    assert.equal(await page.evaluate(() => window.sameDocument), true, 'the page was not reloaded');
    await context.close();
  });

  test('asks nothing while its tab is hidden, and asks at once when shown again', async () => {
    const { context, page, apiRequests } = await openPage(kDesktop);
    await page.clock.install();
    await page.goto(`${fixture.server.url}/`);
    await waitForCards(page, 5);
    const setVisibility = (state) => page.evaluate((shown) => {
      Object.defineProperty(document, 'visibilityState', { value: shown, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    await setVisibility('hidden');
    const before = apiRequests.length;
    await page.clock.fastForward(5 * 60_000);
    // Time for a request the page should not have made to be seen.
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(apiRequests.length, before, 'no request while hidden');
    const answered = ['/api/overview', '/api/alerts'].map(
      (asked) => page.waitForResponse((r) => new URL(r.url()).pathname === asked));
    await setVisibility('visible');
    await Promise.all(answered);
    assert.deepEqual(apiRequests.slice(before).sort(), ['/api/alerts', '/api/overview']);
    await context.close();
  });

  test('fits a phone and leads to each station', async () => {
    const { context, page } = await openPage(kPhone, '/');
    await waitForCards(page, 5);
    await page.waitForFunction(() => document.querySelectorAll('li.card .spark canvas').length === 2);
    assert.ok(await fitsWidth(page), 'no sideways scrolling at phone width');
    await screenshot(page, 'overview-phone');
    await card(page, fixture.plain.name).locator('a').click();
    await page.waitForFunction(() => performance.getEntriesByName('first-chart-drawn').length > 0);
    assert.equal(await page.locator('h1').textContent(), fixture.plain.name);
    assert.equal(new URL(page.url()).pathname, `/station/${fixture.plain.id}`);
    await context.close();
  });

  test('takes an old link by the key of a station that reported without a token', async () => {
    // A key with a slash and a question mark survives the trip through the link; the address
    // becomes the id's.
    const opened = await openStation(kDesktop, live.plain.address, 'day');
    assert.equal(await opened.page.locator('h1').textContent(), fixture.plain.name);
    assert.equal(new URL(opened.page.url()).pathname, `/station/${fixture.plain.id}`);
    assert.equal(opened.readingRequests[0].searchParams.get('station'), fixture.plain.id);
    await opened.context.close();
    // A token is no such link: a station made by add is not found by it.
    const { context, page } = await openPage(kDesktop, `/station/${encodeURIComponent(fixture.greenhouse)}`);
    await page.waitForFunction(() => document.getElementById('message').textContent !== '');
    assert.equal(await page.locator('h1').textContent(), 'Unknown station');
    await context.close();
  });
});

describe("a station's page", () => {
  test('draws the week as a line with its missing hours left empty', async () => {
    const opened = await openStation(kDesktop, fixture.ids.greenhouse, 'week');
    const { page } = opened;
    const asked = opened.readingRequests[opened.readingRequests.length - 1];
    const from = secondsOf(asked.searchParams.get('from'));
    const to = secondsOf(asked.searchParams.get('to'));
    assert.equal(to - from, 7 * 86400);

    const whole = await temperatureLinePixels(page);
    assert.ok(whole.count > 500, `the temperature line has ${whole.count} pixels`);
    const x = (t) => ((t - from) / (to - from)) * whole.plotWidth;
    const inGap = await temperatureLinePixels(page, [x((gap.from + gap.to) / 2) - 1, x((gap.from + gap.to) / 2) + 2]);
    assert.equal(inGap.count, 0, 'no line across the missing hours');
    const beforeGap = await temperatureLinePixels(page, [x(gap.from - 6 * 3600) - 1, x(gap.from - 6 * 3600) + 2]);
    assert.ok(beforeGap.count > 0, 'the line where there are readings');

    assert.equal(await page.locator('h1').textContent(), 'Greenhouse');
    await screenshot(page, 'station-desktop');
    await opened.context.close();
  });

  test('asks for the range of each button, of a drag, and of a pan', async () => {
    const opened = await openStation(kDesktop, fixture.ids.greenhouse, 'day');
    const { page } = opened;
    const serverNow = secondsOf((await stationsNow()).now);
    const greenhouse = fixture.stations.find((s) => s.id === fixture.ids.greenhouse);
    const spans = { hour: 3600, day: 86400, week: 7 * 86400, month: 30 * 86400, year: 365 * 86400 };
    for (const [range, seconds] of [...Object.entries(spans), ['all', null]]) {
      const asked = await readingsAfter(opened, () => page.click(`[data-range="${range}"]`));
      assert.equal(asked.searchParams.get('station'), fixture.ids.greenhouse);
      const from = secondsOf(asked.searchParams.get('from'));
      const to = secondsOf(asked.searchParams.get('to'));
      if (seconds === null) {
        assert.deepEqual([from, to], [secondsOf(greenhouse.first), secondsOf(greenhouse.last)], 'all');
      } else {
        assert.equal(to - from, seconds, range);
        assert.ok(Math.abs(to - serverNow) < 30, `${range} ends at the server's now`);
      }
      assert.equal(await page.getAttribute(`[data-range="${range}"]`, 'aria-pressed'), 'true');
    }

    const week = await readingsAfter(opened, () => page.click('[data-range="week"]'));
    const weekFrom = secondsOf(week.searchParams.get('from'));
    const weekTo = secondsOf(week.searchParams.get('to'));
    const plot = await page.locator('#temperature-chart .u-over').boundingBox();
    const dragged = await readingsAfter(opened, async () => {
      await page.mouse.move(plot.x + plot.width * 0.25, plot.y + plot.height / 2);
      await page.mouse.down();
      await page.mouse.move(plot.x + plot.width * 0.5, plot.y + plot.height / 2, { steps: 5 });
      await page.mouse.up();
    });
    const dragFrom = secondsOf(dragged.searchParams.get('from'));
    const dragTo = secondsOf(dragged.searchParams.get('to'));
    const quarter = (weekTo - weekFrom) / 4;
    assert.ok(Math.abs(dragFrom - (weekFrom + quarter)) < quarter / 20, 'the drag starts a quarter in');
    assert.ok(Math.abs(dragTo - (weekFrom + 2 * quarter)) < quarter / 20, 'and ends half way');

    const panned = await readingsAfter(opened, () => page.click('#earlier'));
    const shift = (dragTo - dragFrom) / 2;
    assert.ok(Math.abs(secondsOf(panned.searchParams.get('from')) - (dragFrom - shift)) <= 1, 'earlier by half');
    assert.ok(Math.abs(secondsOf(panned.searchParams.get('to')) - (dragTo - shift)) <= 1);
    await opened.context.close();
  });

  test("downloads the range's readings as a Dewlark log in the browser's zone", async () => {
    const opened = await openStation(kDesktop, fixture.ids.greenhouse, 'week');
    const { page } = opened;
    const csv = new URL(await page.getAttribute('#csv', 'href'), fixture.server.url);
    const shown = opened.readingRequests[opened.readingRequests.length - 1];
    assert.equal(csv.searchParams.get('from'), shown.searchParams.get('from'));
    assert.equal(csv.searchParams.get('to'), shown.searchParams.get('to'));
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#csv')]);
    const text = await readFile(await download.path(), 'utf8');

    const from = secondsOf(shown.searchParams.get('from'));
    const to = secondsOf(shown.searchParams.get('to'));
    const latest = fixture.stations.find((s) => s.id === fixture.ids.greenhouse).latest;
    const expected = [...greenhouseHistory, { t: secondsOf(latest.time), ...live.greenhouse }]
      .filter((r) => r.t >= from && r.t <= to);
    const lines = text.split('\r\n');
    assert.equal(lines.pop(), '', 'every line ends in CR LF');
    assert.equal(lines.length, expected.length);
    const line = /^(\d{4})\/(\d\d)\/(\d\d) (\d\d):(\d\d):(\d\d),(-?\d+\.\d{6}),(-?\d+\.\d{6})$/;
    lines.forEach((row, i) => {
      const m = line.exec(row);
      assert.ok(m, `line ${i + 1}: ${row}`);
      const local = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) / 1000;
      assert.equal(local - kTokyoOffsetSeconds, expected[i].t, `line ${i + 1}'s time`);
      assert.equal(Number(m[7]), expected[i].temperature, `line ${i + 1}'s temperature`);
      assert.equal(Number(m[8]), expected[i].humidity, `line ${i + 1}'s humidity`);
    });
    await opened.context.close();
  });

  test('fits a phone, and shows a name that is markup as text', async () => {
    const opened = await openStation(kPhone, fixture.ids.greenhouse, 'week');
    assert.ok(await fitsWidth(opened.page), 'no sideways scrolling at phone width');
    const chart = await opened.page.locator('#temperature-chart canvas').boundingBox();
    assert.ok(chart.width <= kPhone.width, `the chart is ${chart.width} px wide`);
    await screenshot(opened.page, 'station-phone');
    await opened.context.close();

    const xss = await openStation(kDesktop, fixture.ids.xss, 'hour');
    assert.equal(await xss.page.locator('h1').textContent(), kXssName);
    assert.equal(await xss.page.title(), `${kXssName} · Dewlark station`);
    assert.equal(await xss.page.locator('img').count(), 0);
    assert.deepEqual(xss.dialogs, []);
    await xss.context.close();
  });

  test('says so for an id no station has, and for a station without readings', async () => {
    const { context, page } = await openPage(kDesktop, `/station/${encodeURIComponent('/no/such/station')}`);
    await page.waitForFunction(() => document.getElementById('message').textContent !== '');
    assert.equal(await page.locator('#message').textContent(), 'No station has the id /no/such/station.');
    await context.close();

    const attic = await openPage(kDesktop, `/station/${fixture.ids.attic}#week`);
    await attic.page.waitForFunction(() => document.getElementById('message').textContent !== '');
    assert.equal(await attic.page.locator('#message').textContent(), 'This station has no readings yet.');
    await attic.page.click('[data-range="all"]');
    await attic.page.click('#earlier');
    assert.equal(await attic.page.locator('h1').textContent(), 'Attic');
    assert.deepEqual(attic.readingRequests, [], 'nothing asked of a station without readings');
    await attic.context.close();
  });
});

// Dewlark reports once a minute: a station is live up to three minutes after its last reading,
// stale after. Its own data folder, so that its ages are fresh when the pages are opened.
describe('the stale threshold', () => {
  let server;
  let data;
  const now = Math.floor(Date.now() / 1000);
  const stations = [
    { name: 'Two minutes', last: now - 120, state: 'Live' },
    { name: 'Four minutes', last: now - 240, state: 'Stale' },
  ];
  before(async () => {
    data = await temporaryFolder('dewlark-station-stale-');
    await (await startStation(data)).stop();  // serve makes the database, the commands use it
    for (const s of stations) {
      const key = keyFromAddOutput(await station(data, 'add', s.name));
      await importReadings(data, key, minutes(s.last - 1800, s.last).map(syntheticReading));
    }
    server = await startStation(data);
    const listed = await (await fetch(`${server.url}/api/stations`, { signal: AbortSignal.timeout(5000) })).json();
    for (const s of stations) s.id = listed.stations.find((l) => l.name === s.name).id;
  });
  after(async () => {
    if (server) await server.stop();
    if (data) await removeFolder(data);
  });

  test('two minutes old is live and four minutes old stale, on the overview and on its own page', async () => {
    const overview = await browser.newContext({ viewport: kDesktop, timezoneId: kTimeZone });
    const page = await overview.newPage();
    page.setDefaultTimeout(15_000);
    await page.goto(`${server.url}/`);
    await waitForCards(page, 2);
    for (const s of stations) {
      const shown = card(page, s.name);
      assert.equal(await shown.locator('.state').textContent(), s.state, s.name);
      assert.equal(await shown.evaluate((node) => node.classList.contains('stale')), s.state === 'Stale', s.name);
    }
    for (const s of stations) {
      await page.goto(`${server.url}/station/${s.id}#hour`);
      await page.waitForFunction(() => document.querySelector('#latest .state') !== null);
      const tag = page.locator('#latest .state');
      assert.equal(await tag.textContent(), s.state, s.name);
      assert.equal(await tag.evaluate((node) => node.classList.contains('stale')), s.state === 'Stale', s.name);
    }
    await overview.close();
  });
});

// A rule added with `alert add` and moved by reports as Dewlark sends them, on a station of its
// own: it fired, resolved a second later, and fires again. Its webhook is a loopback port that
// nothing listens on; the page shows states, not deliveries.
describe('alerts', () => {
  const alerted = {};
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  before(async () => {
    alerted.data = await temporaryFolder('dewlark-station-alerts-');
    await (await startStation(alerted.data)).stop();
    alerted.key = keyFromAddOutput(await station(alerted.data, 'add', 'Server room'));
    await station(alerted.data, 'add', 'Quiet room');
    await addAlert(alerted.data, alerted.key, 'temperature', 'above', '30', '--name', 'Too hot', '--webhook',
      'http://127.0.0.1:9/');
    alerted.server = await startStation(alerted.data);
    const port = alerted.server.port;
    // A second apart, so that each change has a time of its own.
    for (const [index, temperature] of [31, 25, 32.5].entries()) {
      if (index > 0) await sleep(1100);
      assert.equal(await report(port, alerted.key, temperature, 40), 200);
    }
    const response = await fetch(`${alerted.server.url}/api/alerts`, { signal: AbortSignal.timeout(5000) });
    alerted.alerts = await response.json();
    assert.deepEqual(alerted.alerts.events.map((e) => e.kind), ['firing', 'resolved', 'firing']);
    alerted.id = alerted.alerts.rules[0].station;
  });

  after(async () => {
    if (alerted.server) await alerted.server.stop();
    if (alerted.data) await removeFolder(alerted.data);
  });

  test("colours the firing station's card on the overview and names the rule", async () => {
    const { context, page } = await openPage(kDesktop);
    await page.goto(`${alerted.server.url}/`);
    await waitForCards(page, 2);
    const firing = card(page, 'Server room');
    await firing.locator('.alert', { hasText: 'Too hot' }).waitFor();
    assert.equal(await firing.locator('.alert').textContent(), 'Alert: Too hot');
    assert.equal(await firing.evaluate((node) => node.classList.contains('alerting')), true);
    const quiet = card(page, 'Quiet room');
    assert.equal(await quiet.evaluate((node) => node.classList.contains('alerting')), false);
    assert.equal(await quiet.locator('.alert').textContent(), '');
    const colours = await page.evaluate(() => [...document.querySelectorAll('li.card')].map(
      (node) => getComputedStyle(node).borderLeftColor));
    assert.notEqual(colours[0], colours[1], 'the firing card is coloured apart');
    await screenshot(page, 'overview-alert');
    await context.close();
  });

  test("lists the station's rules with their history and shades the firing periods", async () => {
    const opened = await openPage(kDesktop);
    const { page } = opened;
    await page.goto(`${alerted.server.url}/station/${alerted.id}#hour`);
    await page.waitForFunction(() => performance.getEntriesByName('first-chart-drawn').length > 0);
    await page.locator('#alerts').waitFor();
    const rule = page.locator('#alert-rules li');
    assert.equal(await rule.count(), 1);
    assert.match(await rule.textContent(), /^Too hot: temperature above 30 °C Firing since /);
    const history = await page.locator('#alert-history li').allTextContents();
    assert.equal(history.length, 2, history.join('\n'));
    assert.match(history[0], /^Too hot fired .*, still firing$/);
    assert.match(history[1], /^Too hot fired .*, resolved .* \(lasted \d s\)$/);
    // Each band where its period lies on the range the page asked for.
    const asked = opened.readingRequests[opened.readingRequests.length - 1];
    const from = secondsOf(asked.searchParams.get('from')), to = secondsOf(asked.searchParams.get('to'));
    const [fired, , firedAgain] = alerted.alerts.events.map((e) => secondsOf(e.time)).reverse();
    for (const chart of ['temperature-chart', 'humidity-chart']) {
      const bands = await page.evaluate((id) => {
        const over = document.querySelector(`#${id} .u-over`);
        return {
          width: over.clientWidth,
          bands: [...over.querySelectorAll('.alert-band')].map((b) => ({ left: b.offsetLeft, width: b.offsetWidth })),
        };
      }, chart);
      assert.equal(bands.bands.length, 2, chart);
      const x = (t) => ((t - from) / (to - from)) * bands.width;
      assert.ok(Math.abs(bands.bands[0].left - x(fired)) <= 3, `${chart}: ${JSON.stringify(bands)}`);
      assert.ok(Math.abs(bands.bands[1].left - x(firedAgain)) <= 3, `${chart}: ${JSON.stringify(bands)}`);
      // Still firing: up to the range's end.
      assert.ok(bands.bands[1].left + bands.bands[1].width >= bands.width - 3, `${chart}: ${JSON.stringify(bands)}`);
    }
    await screenshot(page, 'station-alert');
    await opened.context.close();
  });
});
