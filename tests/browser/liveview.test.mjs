// Drives the live view in headless Chromium: the picture changes frame by frame, an exposure
// change from the panel reaches the device and moves the histogram, a refused value shows the
// device's text, a region drawn with the mouse becomes the camera's region (in binned pixels at
// binning 2), the pixel read-out follows the new frame, a binning change that drops the region
// says so, snap, record, timelapse and the settings buttons work, the token leaves the address bar, the colour
// camera without region support invites no drag, and screenshots of both pages are saved.
//
// node liveview.test.mjs BRCAM_BINARY SCREENSHOT.png [WORK_DIR]
import {spawn} from 'node:child_process';
import {existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import puppeteer from 'puppeteer-core';

const [brcamBinary, screenshotPath] = process.argv.slice(2);
if (!brcamBinary || !screenshotPath) {
  console.error('usage: node liveview.test.mjs BRCAM_BINARY SCREENSHOT.png');
  process.exit(2);
}
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
const deadline = (ms, what) => new Promise((_, reject) =>
  setTimeout(() => reject(new Error('timed out: ' + what)), ms));

let failures = 0;
function check(condition, what) {
  console.log((condition ? 'ok     ' : 'FAILED ') + what);
  if (!condition) failures++;
}

function startServer(outputDir, model = 'mono', environment = {}) {
  const server = spawn(brcamBinary, ['--model', model, 'serve', '--port', '0', '--output-dir', outputDir],
                       {stdio: ['ignore', 'pipe', 'inherit'], env: {...process.env, ...environment}});
  const url = new Promise((resolve, reject) => {
    const lines = createInterface({input: server.stdout});
    lines.once('line', (line) => {
      const match = /^serving (http:\/\/\S+)$/.exec(line);
      if (match) resolve(match[1]); else reject(new Error('unexpected first line: ' + line));
    });
    server.once('exit', (code) => reject(new Error('brcam serve ended with ' + code)));
  });
  return {server, url};
}

async function waitFor(page, fn, what, timeout = 10000, ...args) {
  try {
    await page.waitForFunction(fn, {timeout, polling: 50}, ...args);
    return true;
  } catch (error) {
    return false;
  }
}

const work = mkdtempSync(join(tmpdir(), 'brcam-browser-'));
const {server, url: urlPromise} = startServer(join(work, 'out'));
let browser;
let colourServer;
try {
  const url = await Promise.race([urlPromise, deadline(20000, 'the server address')]);
  const base = new URL(url).origin;
  const token = new URL(url).searchParams.get('token');
  // Every request but the page's own files carries the token.
  const authed = {headers: {'Authorization': 'Bearer ' + token}};
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--user-data-dir=' + join(work, 'profile'), '--window-size=1440,900'];
  // Chromium's sandbox cannot run as root; everywhere else it stays on.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({executablePath: chromiumPath, headless: true, args,
                                    defaultViewport: {width: 1440, height: 900}});
  const page = await browser.newPage();
  page.on('pageerror', (error) => { console.log('page error: ' + error.message); failures++; });
  let failedPixelReads = 0;
  page.on('response', (response) => {
    if (response.url().includes('/api/pixel') && response.status() >= 400) failedPixelReads++;
  });
  await page.goto(url, {waitUntil: 'load'});
  check(!page.url().includes('token') && !(await page.evaluate(() => location.href)).includes(token),
        'the token leaves the address bar: ' + page.url());

  // The picture changes frame by frame.
  check(await waitFor(page, () => /^\d+/.test(document.getElementById('frame-number').textContent),
                      'first frame'), 'the first frame is shown');
  const samples = [];
  for (let i = 0; i < 6; i++) {
    samples.push(await page.evaluate(() => {
      const canvas = document.getElementById('live-image');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let hash = 0;
      for (let j = 0; j < data.length; j += 97) hash = (hash * 31 + data[j]) >>> 0;
      return {frame: parseInt(document.getElementById('frame-number').textContent, 10), hash};
    }));
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
  const frames = samples.map((s) => s.frame);
  check(frames.every((f, i) => i === 0 || f > frames[i - 1]), 'frame numbers rise: ' + frames.join(' '));
  check(new Set(samples.map((s) => s.hash)).size === samples.length, 'every sampled picture differs');
  const shown = await page.$eval('#display-fps', (e) => parseFloat(e.textContent));
  check(shown > 5, 'shown frames per second: ' + shown);

  // Exposure from the panel: the device's value comes back and the histogram moves.
  const exposureRow = '.property[data-property="Exposure (msec)"]';
  await page.waitForSelector(exposureRow + ' input.number');
  const meanBefore = await page.$eval('#histogram', (e) => Number(e.dataset.mean));
  const input = await page.$(exposureRow + ' input.number');
  await input.click({clickCount: 3});
  await input.type('40');
  await input.press('Enter');
  await page.$eval(exposureRow + ' input.number', (e) => e.blur());
  check(await waitFor(page, (sel) => document.querySelector(sel).dataset.value === '40.0000',
                      'exposure value', 5000, exposureRow), 'the panel shows the exposure read back');
  const device = await (await fetch(base + '/api/properties/' + encodeURIComponent('Exposure (msec)'), authed)).json();
  check(device.value === '40.0000', 'the device reports exposure ' + device.value);
  check(await waitFor(page, (before) => Number(document.getElementById('histogram').dataset.mean) > before * 1.5 + 5,
                      'histogram', 5000, meanBefore),
        'the histogram mean rises from ' + meanBefore.toFixed(1) + ' to ' +
        (await page.$eval('#histogram', (e) => Number(e.dataset.mean))).toFixed(1));

  // A value beyond the limits, and text for a number: refused with the allowed range beside the
  // control, the old value kept.
  for (const refused of ['5000', 'abc']) {
    await input.click({clickCount: 3});
    await input.type(refused);
    await input.press('Enter');
    check(await waitFor(page, (sel, text) => {
      const shown = document.querySelector(sel + ' .prop-error').textContent;
      return shown.includes('"' + text + '"') && /allowed range: 0\.032 \.\. 200/.test(shown);
    }, 'refusal', 5000, exposureRow, refused), 'a refused exposure "' + refused + '" shows the allowed range');
  }
  check(await page.$eval(exposureRow, (e) => e.dataset.value) === '40.0000', 'the refused value leaves 40.0000');
  await input.click({clickCount: 3});
  await input.type('8');
  await input.press('Enter');
  await waitFor(page, (sel) => document.querySelector(sel).dataset.value === '8.0000', 'exposure 8', 5000, exposureRow);
  await page.$eval(exposureRow + ' input.number', (e) => e.blur());
  await page.mouse.move(700, 300);
  await new Promise((resolve) => setTimeout(resolve, 800));
  await page.screenshot({path: screenshotPath});
  console.log('screenshot: ' + screenshotPath);

  // The panel follows the camera: a value set elsewhere shows, the exposure the camera's
  // automatic control chooses shows, and what a person is typing stays while values arrive.
  const exposureUrl = base + '/api/properties/' + encodeURIComponent('Exposure (msec)');
  const put = (name, value) => fetch(base + '/api/properties/' + encodeURIComponent(name), {
    method: 'PUT', body: JSON.stringify({value}),
    headers: {'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json'}});
  const shows = (value) => waitFor(page, (sel, v) => document.querySelector(sel).dataset.value === v &&
                                       document.querySelector(sel + ' input.number').value === v,
                                   'exposure ' + value, 15000, exposureRow, value);
  const putAt = performance.now();
  await put('Exposure (msec)', '12');
  check(await shows('12.0000'), 'an exposure set through the API shows on the page, after ' +
        Math.round(performance.now() - putAt) + ' ms');
  await put('ALC_Mode', 'Auto Shutter/Manual Gain');
  let automatic = null;
  for (let i = 0; i < 20 && !automatic; i++) {
    const value = (await (await fetch(exposureUrl, authed)).json()).value;
    if (value !== '12.0000' && await shows(value)) automatic = value;
  }
  check(automatic !== null, 'the page shows the exposure the automatic control set: ' + automatic);
  await put('ALC_Mode', 'Fixed Shutter/Manual Gain');
  await input.click({clickCount: 3});
  await input.type('77');
  const loads = await page.$eval('#properties', (e) => Number(e.dataset.loads));
  await put('Exposure (msec)', '15');
  await waitFor(page, (sel, n) => document.querySelector(sel).dataset.value === '15.0000' &&
                                  Number(document.getElementById('properties').dataset.loads) >= n + 2,
                'two reads of the properties', 15000, exposureRow, loads);
  check(await page.$eval(exposureRow + ' input.number', (e) => e.value) === '77',
        'what a person types stays while the camera\'s values arrive');
  await input.press('Escape');
  check(await page.$eval(exposureRow + ' input.number', (e) => e.value) === '15.0000',
        'Escape takes the typing back to the camera\'s value');
  await page.$eval(exposureRow + ' input.number', (e) => e.blur());

  // A region drawn on the picture becomes the camera's region.
  const box = await (await page.$('#live-image')).boundingBox();
  const size = await page.$eval('#live-image', (c) => [c.width, c.height]);
  const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
  await page.mouse.move(...at(0.25, 0.25));
  await page.mouse.down();
  await page.mouse.move(...at(0.45, 0.45), {steps: 5});
  await page.mouse.move(...at(0.75, 0.70), {steps: 5});
  await page.mouse.up();
  const expected = [Math.round(size[0] * 0.5), Math.round(size[1] * 0.45)];
  check(await waitFor(page, ([w, h]) => {
    const m = /^(\d+) × (\d+)$/.exec(document.getElementById('frame-size').textContent);
    return m && Math.abs(m[1] - w) <= 3 && Math.abs(m[2] - h) <= 3;
  }, 'region frame', 10000, expected), 'frames of about ' + expected.join(' x ') + ' arrive after drawing');
  const region = await (await fetch(base + '/api/region', authed)).json();
  check(!region.full && Math.abs(region.x - size[0] * 0.25) <= 3 && Math.abs(region.y - size[1] * 0.25) <= 3,
        'the camera\'s region is ' + JSON.stringify(region));
  // The read-out names a pixel of the new, smaller frame once the mouse moves, and asks no
  // more while it does not.
  failedPixelReads = 0;
  await page.mouse.move(...at(0.5, 0.5));
  check(await waitFor(page, () => /^pixel \(\d+, \d+\) = \d+$/.test(document.getElementById('pixel-value').textContent),
                      'pixel read-out', 5000),
        'the pixel read-out follows the region: ' + await page.$eval('#pixel-value', (e) => e.textContent));
  await new Promise((resolve) => setTimeout(resolve, 1000));
  check(failedPixelReads === 0, 'failed pixel reads after the region: ' + failedPixelReads);
  await page.click('#region-reset');
  check(await waitFor(page, ([w, h]) => document.getElementById('frame-size').textContent === w + ' × ' + h,
                      'full frame', 10000, size), 'the reset button brings the whole frame back');

  // At binning 2 the picture's pixels are binned pixels, and so is the region drawn on it.
  await page.select('.property[data-property="Binning"] select', '2');
  const binned = [Math.floor(size[0] / 2), Math.floor(size[1] / 2)];
  check(await waitFor(page, ([w, h]) => document.getElementById('frame-size').textContent === w + ' × ' + h,
                      'binned frame', 10000, binned), 'binning 2 from the drop-down gives ' + binned.join(' x ') + ' frames');
  // A small frame is scaled up to the same room as the whole one.
  const binnedBox = await (await page.$('#live-image')).boundingBox();
  check(Math.abs(binnedBox.width - box.width) <= 2 && Math.abs(binnedBox.height - box.height) <= 2,
        'the binned picture fills the same room: ' + Math.round(binnedBox.width) + ' x ' + Math.round(binnedBox.height));
  await page.mouse.move(...at(0.25, 0.25));
  await page.mouse.down();
  await page.mouse.move(...at(0.75, 0.75), {steps: 8});
  await page.mouse.up();
  const binnedRegion = await waitFor(page, () => !/whole sensor/.test(document.getElementById('region-text').textContent),
                                     'binned region', 10000);
  const r2 = await (await fetch(base + '/api/region', authed)).json();
  check(binnedRegion && r2.binning === 2 && Math.abs(r2.x - binned[0] / 4) <= 3 && Math.abs(r2.width - binned[0] / 2) <= 3 &&
        Math.abs(r2.y - binned[1] / 4) <= 3 && Math.abs(r2.height - binned[1] / 2) <= 3,
        'a region drawn at binning 2 is set in binned pixels: ' + JSON.stringify(r2));
  check(/sensor \d+ × \d+/.test(await page.$eval('#region-text', (e) => e.textContent)),
        'the region text gives the sensor pixels too: ' + await page.$eval('#region-text', (e) => e.textContent));
  // Back to binning 1 with the region still set: the camera reads its whole sensor again, and
  // the page says that the region is gone.
  await page.select('.property[data-property="Binning"] select', '1');
  check(await waitFor(page, ([w, h]) => document.getElementById('frame-size').textContent === w + ' × ' + h,
                      'full frame again', 10000, size), 'binning 1 and the whole frame again');
  check(await waitFor(page, () => /region drawn before is gone/.test(document.getElementById('region-note').textContent),
                      'region note', 5000),
        'the page says the binning change dropped the region: ' + await page.$eval('#region-note', (e) => e.textContent));

  // Snap and record from the page's buttons.
  const downloads = join(work, 'downloads');
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  await page.click('#snap-png');
  const snapped = await new Promise((resolve) => {
    const started = Date.now();
    const poll = () => {
      const files = existsSync(downloads) ? readdirSync(downloads).filter((f) => f.endsWith('.png')) : [];
      if (files.length || Date.now() - started > 10000) resolve(files); else setTimeout(poll, 100);
    };
    poll();
  });
  check(snapped.length === 1 && readFileSync(join(downloads, snapped[0])).subarray(1, 4).toString() === 'PNG',
        'Snap PNG downloads a PNG file: ' + snapped.join(', '));
  await page.type('#record-name', '../page-run');
  await page.$eval('#record-amount', (e) => { e.value = '7'; });
  await page.click('#record-start');
  check(await waitFor(page, () => /^wrote .*page-run\.ome\.tif \(7 frames\)$/.test(document.getElementById('record-status').textContent),
                      'recording', 10000),
        'Record writes 7 frames: ' + await page.$eval('#record-status', (e) => e.textContent));
  check(existsSync(join(work, 'out', 'page-run.ome.tif')), 'the recording is in the output folder');

  // Settings saved from the panel, then loaded: a file with a refused value is named and
  // changes nothing, a good one is applied.
  await page.click('#settings-save');
  const savedSettings = await new Promise((resolve) => {
    const started = Date.now();
    const poll = () => {
      const files = readdirSync(downloads).filter((f) => f.endsWith('.json') && !f.endsWith('.crdownload'));
      if (files.length || Date.now() - started > 10000) resolve(files); else setTimeout(poll, 100);
    };
    poll();
  });
  check(savedSettings.length === 1, 'Save settings downloads a settings file: ' + savedSettings.join(', '));
  const settings = JSON.parse(readFileSync(join(downloads, savedSettings[0]), 'utf8'));
  check(settings.format === 'brcam-settings' && settings.properties['Exposure (msec)'] !== undefined,
        'the file is a settings document with the exposure');
  settings.properties['Exposure (msec)'] = '23.5000';
  settings.properties.ShutterGain = '9999';
  writeFileSync(join(work, 'bad.json'), JSON.stringify(settings));
  settings.properties.ShutterGain = '300';
  writeFileSync(join(work, 'good.json'), JSON.stringify(settings));
  const fileInput = await page.$('#settings-file');
  await fileInput.uploadFile(join(work, 'bad.json'));
  check(await waitFor(page, () => document.getElementById('settings-error').textContent.includes('"ShutterGain" to "9999"'),
                      'the refusal', 10000),
        'a refused settings file names the value: ' + await page.$eval('#settings-error', (e) => e.textContent));
  check(await page.$eval(exposureRow, (e) => e.dataset.value) !== '23.5000', 'and changes nothing');
  await fileInput.uploadFile(join(work, 'good.json'));
  check(await waitFor(page, (row) => document.querySelector(row).dataset.value === '23.5000',
                      'the applied settings', 10000, exposureRow),
        'a good settings file is applied: ' + await page.$eval('#settings-note', (e) => e.textContent));

  // A timelapse from its button: the camera stops live and the points go into the file.
  await page.$eval('#record-name', (e) => { e.value = 'page-timelapse'; });
  await page.$eval('#timelapse-interval', (e) => { e.value = '0.3'; });
  await page.$eval('#timelapse-count', (e) => { e.value = '3'; });
  await page.click('#timelapse-start');
  check(await waitFor(page, () => /^wrote .*page-timelapse\.ome\.tif \(3 frames\)$/.test(document.getElementById('timelapse-status').textContent),
                      'timelapse', 15000),
        'Timelapse writes 3 frames: ' + await page.$eval('#timelapse-status', (e) => e.textContent));
  await page.click('#live-toggle');

  const status = await (await fetch(base + '/api/status', authed)).json();
  check(status.framesLost === 0, 'frames lost: ' + status.framesLost);
  check(typeof token === 'string' && token.length >= 32, 'the address carries a token');

  // The colour camera without region support: its histogram per channel, and no invitation
  // to drag a region it cannot take.
  const colour = startServer(join(work, 'out-colour'), 'color');
  colourServer = colour.server;
  const colourUrl = await Promise.race([colour.url, deadline(20000, 'the colour server address')]);
  const colourPage = await browser.newPage();
  colourPage.on('pageerror', (error) => { console.log('page error: ' + error.message); failures++; });
  let regionWrites = 0;
  colourPage.on('request', (request) => { if (request.url().includes('/api/region') && request.method() !== 'GET') regionWrites++; });
  await colourPage.goto(colourUrl, {waitUntil: 'load'});
  check(await waitFor(colourPage, () => document.getElementById('live-image').classList.contains('no-region') &&
                                        document.getElementById('region-reset').disabled, 'no region', 10000),
        'the colour camera without region support invites no drag: ' +
        await colourPage.$eval('#region-hint', (e) => e.textContent));
  await waitFor(colourPage, () => document.getElementById('histogram').dataset.frame, 'colour histogram', 10000);
  const colourBox = await (await colourPage.$('#live-image')).boundingBox();
  await colourPage.mouse.move(colourBox.x + colourBox.width * 0.3, colourBox.y + colourBox.height * 0.3);
  await colourPage.mouse.down();
  await colourPage.mouse.move(colourBox.x + colourBox.width * 0.6, colourBox.y + colourBox.height * 0.6, {steps: 5});
  await colourPage.mouse.up();
  await new Promise((resolve) => setTimeout(resolve, 500));
  check(regionWrites === 0, 'a drag on it sends no region: ' + regionWrites);
  const colourShot = screenshotPath.replace(/\.png$/, '') + '-colour.png';
  await colourPage.screenshot({path: colourShot});
  console.log('screenshot: ' + colourShot);

  // A camera whose driver fails after 20 frames: the page says it ended the run, and why.
  const failing = startServer(join(work, 'failing-out'), 'mono', {BRCAMD_FAIL: 'TakeRawSnapshot@20'});
  try {
    const failingUrl = await Promise.race([failing.url, deadline(20000, 'the failing server address')]);
    const failingPage = await browser.newPage();
    await failingPage.goto(failingUrl, {waitUntil: 'load'});
    check(await waitFor(failingPage, () => document.getElementById('live-state').textContent === 'ended by the camera' &&
                        /ended the run by itself after 20 frames/.test(document.getElementById('live-end').textContent),
                        'the failing camera', 15000),
          'a failing camera\'s reason is on the page: ' + await failingPage.$eval('#live-end', (e) => e.textContent));
    await failingPage.close();
  } finally {
    failing.server.kill('SIGINT');
  }
} catch (error) {
  console.log('FAILED ' + error.stack);
  failures++;
} finally {
  if (browser) await browser.close();
  if (colourServer) {
    const colourExit = new Promise((resolve) => colourServer.once('exit', (code) => resolve(code)));
    colourServer.kill('SIGINT');
    const code = await Promise.race([colourExit, deadline(15000, 'the colour server to stop')]).catch((e) => e.message);
    check(code === 0, 'the colour server stops on SIGINT with status ' + code);
    if (code !== 0) colourServer.kill('SIGKILL');
  }
  const exited = new Promise((resolve) => server.once('exit', (code) => resolve(code)));
  server.kill('SIGINT');
  const code = await Promise.race([exited, deadline(15000, 'the server to stop')]).catch((e) => e.message);
  check(code === 0, 'brcam serve stops on SIGINT with status ' + code);
  if (code !== 0) server.kill('SIGKILL');
  rmSync(work, {recursive: true, force: true});
}
process.exit(failures ? 1 : 0);
