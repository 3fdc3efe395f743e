// The page's own decisions that need no browser: where a chart's line breaks, how a station's id
// or key travels in a page's address, and when the pages poll.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { chartColumns, isoSeconds, pollWhileVisible, stationFromPath, stationHref } from '../../web/common.js';

const raw = (time) => ({
  kind: 'raw', bucketSeconds: 0, time, temperature: { mean: time.map((t) => t / 60) }, dewPoint: time.map(() => 1),
});
const buckets = (size, time) => ({ ...raw(time), kind: 'buckets', bucketSeconds: size });
const nullRows = (columns) => columns[1].map((v, i) => (v === null ? columns[0][i] : null)).filter((t) => t !== null);

describe('chartColumns', () => {
  const cases = [
    { name: 'raw minutes without a hole', series: raw([0, 60, 120, 180, 240]), gaps: [] },
    { name: 'raw minutes with one missed report', series: raw([0, 60, 120, 240, 300]), gaps: [] },
    { name: 'raw minutes with ten missing', series: raw([0, 60, 120, 720, 780, 840]), gaps: [420] },
    { name: 'raw rows five minutes apart', series: raw([0, 300, 600, 900, 1200]), gaps: [] },
    { name: 'adjacent 10-minute buckets', series: buckets(600, [0, 600, 1200, 1800]), gaps: [] },
    { name: 'one 10-minute bucket missing', series: buckets(600, [0, 600, 1800, 2400]), gaps: [1200] },
    { name: 'hour buckets with a day missing', series: buckets(3600, [0, 3600, 93600]), gaps: [48600] },
    { name: 'a single row', series: raw([60]), gaps: [] },
    { name: 'no rows', series: raw([]), gaps: [] },
  ];
  for (const { name, series, gaps } of cases) {
    test(name, () => {
      const columns = chartColumns(series, ['temperature.mean', 'dewPoint']);
      assert.deepEqual(nullRows(columns), gaps);
      assert.equal(columns[0].length, series.time.length + gaps.length);
      // The readings themselves pass unchanged, in order.
      assert.deepEqual(columns[0].filter((t) => !gaps.includes(t)), series.time);
      assert.deepEqual(columns[1].filter((v) => v !== null), series.temperature.mean);
      assert.deepEqual(columns[2].filter((v) => v !== null), series.dewPoint);
      for (let i = 1; i < columns[0].length; i++) assert.ok(columns[0][i] > columns[0][i - 1], 'times rise');
    });
  }
});

describe("a station's address", () => {
  // A public id, and the keys of stations that reported without a token (old links name them).
  const names = ['3fa09c1e7b', '/cgi-bin/store.cgi?id=3', '/a b/ü%41', '/x#y'];
  for (const name of names) {
    test(`carries ${name}`, () => {
      const href = stationHref(name);
      assert.match(href, /^\/station\/[^/?#]+$/, 'one path segment, no query, no fragment');
      assert.equal(stationFromPath(new URL(href, 'http://127.0.0.1').pathname), name);
    });
  }
  test('names no station when empty or malformed', () => {
    assert.equal(stationFromPath('/station/'), null);
    assert.equal(stationFromPath('/station/%E0%A4%A'), null);
    assert.equal(stationFromPath('/'), null);
  });
  test('gives the API whole seconds', () => {
    assert.equal(isoSeconds(Date.UTC(2026, 11, 18, 10, 0, 30, 999)), '2026-12-18T10:00:30Z');
  });
});

describe('polling', () => {
  test('asks at once and on each period while shown, nothing while hidden, again when shown', (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    const doc = new EventTarget();
    doc.visibilityState = 'visible';
    const setVisibility = (state) => {
      doc.visibilityState = state;
      doc.dispatchEvent(new Event('visibilitychange'));
    };
    let polls = 0;
    pollWhileVisible(() => { polls++; }, 30_000, doc);
    assert.equal(polls, 1, 'at once');
    t.mock.timers.tick(30_000);
    assert.equal(polls, 2, 'after one period');
    setVisibility('hidden');
    t.mock.timers.tick(5 * 30_000);
    assert.equal(polls, 2, 'nothing while hidden');
    setVisibility('visible');
    assert.equal(polls, 3, 'at once when shown again');
    setVisibility('visible');
    assert.equal(polls, 3, 'a second "shown" starts no second timer');
    t.mock.timers.tick(30_000);
    assert.equal(polls, 4);
  });
  test('waits for a page opened in a hidden tab to be shown', (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    const doc = new EventTarget();
    doc.visibilityState = 'hidden';
    let polls = 0;
    pollWhileVisible(() => { polls++; }, 1000, doc);
    t.mock.timers.tick(10_000);
    assert.equal(polls, 0);
    doc.visibilityState = 'visible';
    doc.dispatchEvent(new Event('visibilitychange'));
    assert.equal(polls, 1);
  });
});
