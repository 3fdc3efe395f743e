// What the page's tests and its benchmark share: the real station binary on a free loopback port,
// a data folder filled through its own commands, Dewlark's own report bytes, and Debian's
// chromium driven by playwright-core. Every wait here has a deadline.
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

// The page's npm packages are installed beside its package.json (scripts/setup.sh, npm ci).
const { chromium } = createRequire(new URL('../../web/package.json', import.meta.url))('playwright-core');

const run = promisify(execFile);

export const stationBinary = process.env.STATION_BINARY ?? 'build-station/dewlark-station';
export const artifactsDir = process.env.STATION_TEST_ARTIFACTS ?? path.resolve('build-station/test-artifacts');
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

// One of the station's commands on DATA; its standard output.
export async function station(data, ...args) {
  const [command, ...rest] = args;
  const { stdout } = await run(stationBinary, [command, '--data', data, ...rest],
    { timeout: 120_000, maxBuffer: 64 * 1024 * 1024 });
  return stdout;
}

// `alert add` on DATA with the rule's WORDS (its station first); its standard output.
export async function addAlert(data, ...words) {
  const { stdout } = await run(stationBinary, ['alert', 'add', '--data', data, ...words], { timeout: 60_000 });
  return stdout;
}

export async function temporaryFolder(prefix) {
  return mkdtemp(path.join(os.tmpdir(), prefix));
}

export async function removeFolder(folder) {
  await rm(folder, { recursive: true, force: true });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function answers(url) {
  try {
    const response = await fetch(url, { signal: AbortSignal.timeout(1000) });
    return response.ok;
  } catch {
    return false;
  }
}

// `dewlark-station serve` on DATA at a free port of 127.0.0.1, once /healthz answers.
export async function startStation(data) {
  const port = await freePort();
  const child = spawn(stationBinary, ['serve', '--data', data, '--listen', `127.0.0.1:${port}`],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const url = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15_000;
  while (!(await answers(`${url}/healthz`))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`the station did not start on port ${port}: ${log}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return {
    url,
    port,
    log: () => log,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// A report exactly as Dewlark sends it: HTTP/1.0, no header lines, the values as %lf writes
// them, after a '?' even when the address holds a query already. Resolves to the status code.
export function report(port, address, temperature, humidity) {
  const target = `${address}?temp=${temperature.toFixed(6)}&humid=${humidity.toFixed(6)}`;
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let reply = '';
    socket.setTimeout(10_000, () => socket.destroy(new Error(`no answer to ${target}`)));
    socket.once('connect', () => socket.write(`GET ${target} HTTP/1.0\r\n\r\n`));
    socket.on('data', (chunk) => { reply += chunk; });
    socket.once('error', reject);
    socket.once('close', () => {
      const status = /^HTTP\/1\.[01] (\d{3})/.exec(reply);
      if (status) resolve(Number(status[1])); else reject(new Error(`no status line for ${target}: ${reply}`));
    });
  });
}

const pad = (n, width = 2) => String(n).padStart(width, '0');

// A Dewlark log line for a reading at unix second T, written in UTC: "YYYY/MM/DD HH:MM:SS,t,h" CR LF.
export function logLine(t, temperature, humidity) {
  const d = new Date(t * 1000);
  return `${d.getUTCFullYear()}/${pad(d.getUTCMonth() + 1)}/${pad(d.getUTCDate())} ` +
    `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())},` +
    `${temperature.toFixed(6)},${humidity.toFixed(6)}\r\n`;
}

// A meter's day: a slow daily swing and a small hourly one, to two decimals like a real meter.
export function syntheticReading(t) {
  const day = (2 * Math.PI * t) / 86400;
  const hour = (2 * Math.PI * t) / 3600;
  return {
    t,
    temperature: Math.round((21 + 4 * Math.sin(day) + 0.4 * Math.sin(hour)) * 100) / 100,
    humidity: Math.round((50 + 12 * Math.cos(day) + Math.sin(hour)) * 100) / 100,
  };
}

// Imports READINGS (objects with t, temperature, humidity) into station KEY through a log file
// written in UTC, as the import command reads them.
export async function importReadings(data, key, readings) {
  const folder = await temporaryFolder('dewlark-log-');
  try {
    const file = path.join(folder, 'dewlark.csv');
    await writeFile(file, readings.map((r) => logLine(r.t, r.temperature, r.humidity)).join(''));
    return await station(data, 'import', '--station', key, '--timezone', 'UTC', file);
  } finally {
    await removeFolder(folder);
  }
}

// Debian's chromium, headless; playwright-core never downloads a browser of its own.
export function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath, headless: true, timeout: 30_000 });
}

// Dew point over water, Magnus formula (a = 17.62, b = 243.12 °C).
export function dewPoint(temperature, humidity) {
  const gamma = Math.log(humidity / 100) + (17.62 * temperature) / (243.12 + temperature);
  return (243.12 * gamma) / (17.62 - gamma);
}
