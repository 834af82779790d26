// Measures the rate at which headless Chromium shows frames of the live view, beside the
// camera's rate and its lost frames. A benchmark, run by scripts/bench-serve.
//
// node display-rate.mjs BRCAM_BINARY [SECONDS]
import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import puppeteer from 'puppeteer-core';

const [brcamBinary, secondsText] = process.argv.slice(2);
const seconds = Number(secondsText || 8);
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function measure(model, region) {
  const work = mkdtempSync(join(tmpdir(), 'brcam-rate-'));
  const server = spawn(brcamBinary, ['--model', model, 'serve', '--port', '0'],
                       {stdio: ['ignore', 'pipe', 'ignore'], cwd: work});
  const url = await new Promise((resolve) =>
    createInterface({input: server.stdout}).once('line', (line) => resolve(line.split(' ')[1])));
  const base = new URL(url).origin;
  const token = new URL(url).searchParams.get('token');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--user-data-dir=' + join(work, 'profile')];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: chromiumPath, headless: true, args,
                                          defaultViewport: {width: 1440, height: 900}});
  try {
    if (region) {
      await fetch(base + '/api/region', {method: 'PUT', body: JSON.stringify(region),
        headers: {'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json'}});
    }
    const page = await browser.newPage();
    await page.goto(url);
    await sleep(2000);
    const shown = () => page.evaluate(() => Number(document.body.dataset.shown || 0));
    const status = async () => (await fetch(base + '/api/status', {headers: {'Authorization': 'Bearer ' + token}})).json();
    const [shown0, status0, t0] = [await shown(), await status(), performance.now()];
    await sleep(seconds * 1000);
    const [shown1, status1, t1] = [await shown(), await status(), performance.now()];
    const elapsed = (t1 - t0) / 1000;
    return {shown: (shown1 - shown0) / elapsed,
            camera: (status1.framesOffered - status0.framesOffered) / elapsed,
            lost: status1.framesLost};
  } finally {
    await browser.close();
    server.kill('SIGINT');
    await new Promise((resolve) => server.once('exit', resolve));
    rmSync(work, {recursive: true, force: true});
  }
}

console.log('| case in Chromium | shown frames/s | camera frames/s | frames lost |');
console.log('|---|---:|---:|---:|');
for (const [label, model, region] of [
  ['mono 1280x1024', 'mono', null],
  ['color-roi 1920x1200', 'color-roi', null],
  ['color-roi 640x480 region', 'color-roi', {x: 640, y: 360, width: 640, height: 480}],
]) {
  const m = await measure(model, region);
  console.log(`| ${label} | ${m.shown.toFixed(1)} | ${m.camera.toFixed(1)} | ${m.lost} |`);
}
