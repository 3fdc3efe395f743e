// The page's benchmark, in Debian's headless chromium against the real station on loopback:
//   P1  a station's page opened on a year of minutes (525,600 readings): navigation start to the
//       first chart drawn (the page's 'first-chart-drawn' mark);
//   P2  the overview of 100 stations, and P3 of 1,000, each with its last day of minutes:
//       navigation start to every card drawn from the one answer (the 'overview-drawn' mark).
// Writes its rows into docs/performance.md between <!-- page-bench --> and <!-- /page-bench -->.
//   node page-bench.mjs PERFORMANCE_MD [RUNS]      (make page-bench; STATION_BINARY as for the tests)
import { readFile, writeFile } from 'node:fs/promises';
import os from 'node:os';
import {
  importReadings, launchBrowser, removeFolder, startStation, station, stationBinary, syntheticReading,
  temporaryFolder,
} from './support.mjs';

const [performanceFile, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 9);
if (!performanceFile || !(runs > 0)) {
  console.error('usage: node page-bench.mjs PERFORMANCE_MD [RUNS]');
  process.exit(2);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const figure = (ms) => ms.toFixed(1);
const end = Math.floor(Date.now() / 60_000) * 60;
const minutes = (seconds) => {
  const out = [];
  for (let t = end - seconds; t < end; t += 60) out.push(syntheticReading(t));
  return out;
};

// The time from navigation start to the page's mark MARK at ADDRESS, over `runs` loads after one
// not counted (the browser's own start-up: its caches, its compiler), each in a fresh context;
// `answered` sees each answer of the API.
async function measure(browser, address, mark, answered = () => {}) {
  const samples = [];
  for (let run = 0; run <= runs; run++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60_000);
    page.on('response', async (response) => {
      const url = new URL(response.url());
      if (url.pathname.startsWith('/api/')) answered(url.pathname, await response.json().catch(() => null));
    });
    await page.goto(address);
    await page.waitForFunction((name) => performance.getEntriesByName(name).length > 0, mark);
    const drawn = await page.evaluate((name) => performance.getEntriesByName(name)[0].startTime, mark);
    if (run > 0) samples.push(drawn);
    await context.close();
  }
  const sorted = [...samples].sort((a, b) => a - b);
  const result = median(samples);
  return { result, text: `${figure(result)} (${figure(sorted[0])}–${figure(sorted[sorted.length - 1])})` };
}

const row = (number, what, measured, target) =>
  `| ${number} | ${what} | ms | ${measured.text} | < ${target} | ${measured.result < target ? 'met' : '**missed**'} |`;

async function withStation(data, use) {
  const server = await startStation(data);
  try {
    return await use(server);
  } finally {
    await server.stop();
  }
}

const folders = [];
let browser;
const rows = [];
const notes = [];
try {
  browser = await launchBrowser();

  // P1: a year of minutes on one station's page.
  const yearData = await temporaryFolder('dewlark-page-bench-');
  folders.push(yearData);
  await (await startStation(yearData)).stop();  // serve makes the database, the commands use it
  const key = (await station(yearData, 'add', 'A year of minutes')).trim().split(/\s+/).pop();
  const year = minutes(365 * 86400);
  const importStarted = performance.now();
  await importReadings(yearData, key, year);
  const importSeconds = (performance.now() - importStarted) / 1000;
  console.error(`page-bench: ${year.length} readings imported in ${importSeconds.toFixed(1)} s`);
  notes.push(`The year was imported through the import command in ${importSeconds.toFixed(1)} s.`);
  await withStation(yearData, async (server) => {
    const listed = await (await fetch(`${server.url}/api/stations`)).json();
    const points = [];
    const measured = await measure(browser, `${server.url}/station/${listed.stations[0].id}#year`, 'first-chart-drawn',
      (path, body) => { if (path === '/api/readings' && body) points.push(body.time.length); });
    rows.push(row('P1', `the station's page on a year of minutes (${year.length.toLocaleString('en')} readings, ` +
      `${median(points).toLocaleString('en')} points drawn a series): navigation start to the first chart drawn, ` +
      'headless chromium', measured, 300));
  });

  // P2 and P3: the overview, every station with its last day of minutes.
  const day = minutes(86400);
  for (const [number, count, target] of [['P2', 100, 300], ['P3', 1000, 1000]]) {
    const data = await temporaryFolder('dewlark-overview-bench-');
    folders.push(data);
    await (await startStation(data)).stop();
    for (let i = 0; i < count; i++) await importReadings(data, `/room/${i}`, day);
    await withStation(data, async (server) => {
      let bytes = 0;
      const measured = await measure(browser, `${server.url}/`, 'overview-drawn', (path, body) => {
        if (path === '/api/overview' && body) bytes = JSON.stringify(body).length;
      });
      rows.push(row(number, `the overview of ${count.toLocaleString('en')} stations, each with a day of minutes ` +
        `(one answer of ${(bytes / 1024).toFixed(0)} KiB): navigation start to every card drawn, headless chromium`,
        measured, target));
    });
  }

  const section = [
    '<!-- page-bench -->',
    '## The station\'s page (make page-bench)',
    '',
    `Measured by station/tests/browser/page-bench.mjs: ${os.cpus().length} × ${os.cpus()[0].model}, ` +
      `load average ${os.loadavg()[0].toFixed(1)} at the end, ` +
      `the station ${stationBinary.split('/').pop()} on loopback, ${runs} page loads after one not counted, ` +
      `each in a fresh browser context; the median with the smallest and largest sample in brackets. ` +
      notes.join(' '),
    '',
    '| # | row | unit | result | target | met |',
    '|---|---|---|---|---|---|',
    ...rows,
    '<!-- /page-bench -->',
  ].join('\n');

  let text = '';
  try {
    text = await readFile(performanceFile, 'utf8');
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
  }
  const start = text.indexOf('<!-- page-bench -->');
  const stop = text.indexOf('<!-- /page-bench -->');
  if (start >= 0 && stop > start) {
    text = text.slice(0, start) + section + text.slice(stop + '<!-- /page-bench -->'.length);
  } else {
    text = `${text.replace(/\n*$/, '')}\n\n${section}\n`;
  }
  await writeFile(performanceFile, text);
  for (const r of rows) console.log(r);
} finally {
  if (browser) await browser.close();
  for (const folder of folders) await removeFolder(folder);
}
