// The history that the demo imports into its station (scripts/demo-history): a room's day, one
// reading a minute up to now, warmest in the afternoon and coolest before dawn, with no step
// from one minute to the next.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { test } from 'node:test';
import { promisify } from 'node:util';

const run = promisify(execFile);
const script = new URL('../../../scripts/demo-history', import.meta.url).pathname;

test("three days of minutes that follow a day's cycle", async () => {
  const before = Math.floor(Date.now() / 1000);
  const { stdout } = await run('python3', [script, '3'], { timeout: 60_000, maxBuffer: 16 * 1024 * 1024 });
  const line = /^(\d{4})\/(\d\d)\/(\d\d) (\d\d):(\d\d):00,(-?\d+\.\d{6}),(\d+\.\d{6})$/;
  const rows = stdout.split('\r\n').filter((l) => l !== '').map((l) => {
    const m = line.exec(l);
    assert.ok(m, `a Dewlark log line: ${l}`);
    return { t: Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]) / 1000, temperature: +m[6], humidity: +m[7] };
  });
  assert.equal(rows.length, 3 * 1440);
  rows.forEach((r, i) => { if (i > 0) assert.equal(r.t - rows[i - 1].t, 60, 'one a minute'); });
  assert.ok(before - rows[rows.length - 1].t <= 120, 'up to now');
  for (let i = 1; i < rows.length; i++) {
    assert.ok(Math.abs(rows[i].temperature - rows[i - 1].temperature) < 0.5, `no step at ${rows[i].t}`);
  }
  // Each whole UTC day before that: warmest in the afternoon, coolest at night, several degrees apart, and
  // the air driest when warmest.
  const days = new Map();
  for (const r of rows) {
    const day = Math.floor(r.t / 86400);
    if (!days.has(day)) days.set(day, []);
    days.get(day).push(r);
  }
  // The last hour passes into the stand-in meter's drift: a day that holds any of it is left out.
  const blendFrom = rows[rows.length - 1].t - 3600;
  const whole = [...days.values()].filter((d) => d.length === 1440 && d[d.length - 1].t < blendFrom);
  assert.ok(whole.length >= 1);
  for (const day of whole) {
    // Hourly means, so that the meter's noise does not choose the hour.
    const hours = Array.from({ length: 24 }, (_, h) => day.slice(h * 60, h * 60 + 60));
    const mean = (rs, key) => rs.reduce((s, r) => s + r[key], 0) / rs.length;
    const temperatures = hours.map((h) => mean(h, 'temperature'));
    const humidities = hours.map((h) => mean(h, 'humidity'));
    const warmest = temperatures.indexOf(Math.max(...temperatures));
    const coolest = temperatures.indexOf(Math.min(...temperatures));
    assert.ok(warmest >= 12 && warmest <= 18, `warmest hour ${warmest}`);
    assert.ok(coolest <= 6 || coolest >= 22, `coolest hour ${coolest}`);
    assert.ok(Math.max(...temperatures) - Math.min(...temperatures) >= 3, 'a day swings several degrees');
    assert.ok(Math.abs(humidities.indexOf(Math.min(...humidities)) - warmest) <= 2, 'driest when warmest');
  }
});
