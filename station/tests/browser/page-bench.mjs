// The page's benchmark: a station's page opened on a year of minutes (525,600 readings), in
// Debian's headless chromium, against the real station on loopback; the time from navigation
// start to the first chart drawn (the page's 'first-chart-drawn' mark). Writes its row into
// docs/performance.md between <!-- page-bench --> and <!-- /page-bench -->.
//   node page-bench.mjs PERFORMANCE_MD [RUNS]      (make page-bench; STATION_BINARY as for the tests)
import { readFile, writeFile } from 'node:fs/promises';
import os from 'node:os';
import {
  importReadings, launchBrowser, removeFolder, startStation, station, stationBinary, syntheticReading,
  temporaryFolder,
} from './support.mjs';

const kTargetMilliseconds = 300;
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

const data = await temporaryFolder('dewlark-page-bench-');
let server;
let browser;
try {
  await (await startStation(data)).stop();  // serve makes the database, the commands use it
  const key = (await station(data, 'add', 'A year of minutes')).trim().split(/\s+/).pop();
  const end = Math.floor(Date.now() / 60_000) * 60;
  const year = [];
  for (let t = end - 365 * 86400; t < end; t += 60) year.push(syntheticReading(t));
  const importStarted = performance.now();
  await importReadings(data, key, year);
  const importSeconds = (performance.now() - importStarted) / 1000;
  console.error(`page-bench: ${year.length} readings imported in ${importSeconds.toFixed(1)} s`);

  server = await startStation(data);
  browser = await launchBrowser();
  const address = `${server.url}/station/${encodeURIComponent(key)}#year`;
  const samples = [];
  const points = [];
  // One run first that is not counted: the browser's own start-up (its caches, its compiler).
  for (let run = 0; run <= runs; run++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    page.setDefaultTimeout(30_000);
    let answer = null;
    page.on('response', async (response) => {
      if (new URL(response.url()).pathname === '/api/readings') answer = await response.json().catch(() => null);
    });
    await page.goto(address);
    await page.waitForFunction(() => performance.getEntriesByName('first-chart-drawn').length > 0);
    const drawn = await page.evaluate(() => performance.getEntriesByName('first-chart-drawn')[0].startTime);
    if (run > 0) {
      samples.push(drawn);
      if (answer) points.push(answer.time.length);
    }
    await context.close();
  }

  const result = median(samples);
  const sorted = [...samples].sort((a, b) => a - b);
  const row = `| P1 | the station's page on a year of minutes (${year.length.toLocaleString('en')} readings, ` +
    `${median(points).toLocaleString('en')} points drawn a series): navigation start to the first chart drawn, ` +
    `headless chromium | ms | ${figure(result)} (${figure(sorted[0])}–${figure(sorted[sorted.length - 1])}) ` +
    `| < ${kTargetMilliseconds} | ${result < kTargetMilliseconds ? 'met' : '**missed**'} |`;
  const section = [
    '<!-- page-bench -->',
    '## The station\'s page (make page-bench)',
    '',
    `Measured by station/tests/browser/page-bench.mjs: ${os.cpus().length} × ${os.cpus()[0].model}, ` +
      `load average ${os.loadavg()[0].toFixed(1)} at the end, ` +
      `the station ${stationBinary.split('/').pop()} on loopback, ${runs} page loads after one not counted, ` +
      `each in a fresh browser context; the median with the smallest and largest sample in brackets. ` +
      `The year was imported through the import command in ${importSeconds.toFixed(1)} s.`,
    '',
    '| # | row | unit | result | target | met |',
    '|---|---|---|---|---|---|',
    row,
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
  console.log(row);
} finally {
  if (browser) await browser.close();
  if (server) await server.stop();
  await removeFolder(data);
}
