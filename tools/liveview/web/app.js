// The live view page: pulls frames one after another, draws them with their histogram and
// builds the property panel from the camera's own properties. Uses only the server's /api.
'use strict';

const $ = (id) => document.getElementById(id);

// The token of the printed address, kept by this tab only and taken out of the address bar (and
// so out of the history and of anything the address is copied into) as soon as the page has it.
function takeToken() {
  const params = new URLSearchParams(location.search);
  const given = params.get('token');
  if (!given) return sessionStorage.getItem('brcam-token') || '';
  sessionStorage.setItem('brcam-token', given);
  params.delete('token');
  const rest = params.toString();
  history.replaceState(history.state, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  return given;
}
const token = takeToken();

const state = {
  frame: null,        // {number, imageNumber, width, height, bitmap}
  region: null,       // the camera's region, from /api/region
  drag: null,         // {x0, y0, x1, y1} in pixels of the shown frame while the mouse draws
  live: false,
  shownTimes: [],     // when the last frames were drawn, for the shown rate
  histogramBusy: false,
  histogramAt: 0,
  pixelBusy: false,
  mouse: null,        // {x, y} in pixels of the shown frame
  errors: {},         // property name -> the device's text of the last refused write
};

async function api(method, path, body) {
  const headers = {'Authorization': 'Bearer ' + token};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(path, {
    method, headers, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const type = response.headers.get('Content-Type') || '';
  const data = type.startsWith('application/json') ? await response.json() : null;
  if (response.status === 403) showTokenProblem();
  if (!response.ok) {
    const error = new Error(data && data.error ? data.error : response.status + ' ' + response.statusText);
    error.status = response.status;
    error.data = data;
    throw error;
  }
  return data;
}

function showTokenProblem() {
  const banner = $('banner');
  banner.hidden = false;
  banner.textContent = token
    ? 'The server refused this page\'s token (brcam serve was started again?): open the address it printed.'
    : 'This address has no token: the page can neither show nor change the camera. ' +
      'Open the address brcam serve printed.';
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function describeError(error) {
  const code = error.data && error.data.code != null && !error.message.includes('(code ')
      ? ' (code ' + error.data.code + ')' : '';
  return error.message + code;
}

// ---- frames ---------------------------------------------------------------------------------

async function fetchFrame(after) {
  const response = await fetch('/api/frame?after=' + after + '&wait=2000',
                               {headers: {'Authorization': 'Bearer ' + token}});
  if (response.status === 204) return null;
  if (response.status === 403) showTokenProblem();
  if (!response.ok) throw new Error('frame: ' + response.status);
  const header = (name) => Number(response.headers.get(name));
  return {
    number: header('X-Frame-Number'),
    imageNumber: header('X-Image-Number'),
    width: header('X-Frame-Width'),
    height: header('X-Frame-Height'),
    blob: response.blob(),
  };
}

// One request waits for the next frame while the last one is decoded and drawn: the browser
// takes frames as fast as it can show them, and no faster.
async function frameLoop() {
  let after = 0;
  let next = fetchFrame(after);
  for (;;) {
    let frame;
    try {
      frame = await next;
    } catch (error) {
      await sleep(500);
      next = fetchFrame(after);
      continue;
    }
    if (!frame) {
      next = fetchFrame(after);
      continue;
    }
    after = frame.number;
    next = fetchFrame(after);
    try {
      const bitmap = await createImageBitmap(await frame.blob);
      show(frame, bitmap);
    } catch (error) {
      // A frame that does not decode is skipped; the next one follows.
    }
  }
}

function show(frame, bitmap) {
  if (state.frame && state.frame.bitmap) state.frame.bitmap.close();
  state.frame = {...frame, bitmap};
  const canvas = $('live-image');
  if (canvas.width !== frame.width || canvas.height !== frame.height) {
    canvas.width = frame.width;
    canvas.height = frame.height;
    fitPicture();
    refreshRegion();
    // The mouse's pixel was one of the old frame: ask again when the mouse next moves.
    state.mouse = null;
    $('pixel-value').textContent = 'pixel: move the mouse over the picture';
  }
  draw();
  $('no-frame').hidden = true;
  $('frame-number').textContent = frame.number +
      (frame.imageNumber >= 0 ? ' (#' + frame.imageNumber + ')' : ' (snap)');
  $('frame-size').textContent = frame.width + ' × ' + frame.height;
  const now = performance.now();
  document.body.dataset.shown = Number(document.body.dataset.shown || 0) + 1;
  state.shownTimes.push(now);
  while (state.shownTimes.length > 2 && now - state.shownTimes[0] > 1000) state.shownTimes.shift();
  if (now - state.histogramAt > 100) updateHistogram(frame.number);
  if (state.mouse) updatePixel();
}

// Scales the picture to the room it has, up or down, keeping its aspect: a small region is
// shown as large as the whole frame.
function fitPicture() {
  const canvas = $('live-image');
  const box = canvas.parentElement;
  const room = box.getBoundingClientRect();
  const below = $('histogram').parentElement.getBoundingClientRect().height + 76;
  const width = Math.max(160, box.clientWidth - 14);
  const height = Math.max(160, window.innerHeight - room.top - below);
  const scale = Math.min(width / canvas.width, height / canvas.height);
  canvas.style.width = Math.floor(canvas.width * scale) + 'px';
  canvas.style.height = Math.floor(canvas.height * scale) + 'px';
}

function draw() {
  const canvas = $('live-image');
  const context = canvas.getContext('2d');
  if (state.frame) context.drawImage(state.frame.bitmap, 0, 0);
  if (state.drag) {
    const r = dragRect();
    const line = Math.max(1, canvas.width / canvas.clientWidth);
    context.lineWidth = 2 * line;
    context.setLineDash([8 * line, 5 * line]);
    context.strokeStyle = '#ffd24a';
    context.fillStyle = 'rgba(255, 210, 74, 0.12)';
    context.fillRect(r.x, r.y, r.width, r.height);
    context.strokeRect(r.x, r.y, r.width, r.height);
    context.setLineDash([]);
  }
}

function shownRate() {
  const t = state.shownTimes;
  if (t.length < 2 || performance.now() - t[t.length - 1] > 2000) return 0;
  return (t.length - 1) * 1000 / (t[t.length - 1] - t[0]);
}

// ---- histogram ------------------------------------------------------------------------------

const channelColours = {grey: '#e8e8e8', red: '#ff5b5b', green: '#5bdc6a', blue: '#5b8cff'};

async function updateHistogram(number) {
  if (state.histogramBusy) return;
  state.histogramBusy = true;
  state.histogramAt = performance.now();
  try {
    drawHistogram(await api('GET', '/api/histogram?frame=' + number));
  } catch (error) {
    // The next frame asks again.
  } finally {
    state.histogramBusy = false;
  }
}

function drawHistogram(h) {
  const canvas = $('histogram');
  const context = canvas.getContext('2d');
  const width = canvas.width;
  const height = canvas.height;
  context.clearRect(0, 0, width, height);
  context.fillStyle = '#15181d';
  context.fillRect(0, 0, width, height);
  context.strokeStyle = '#2a2f37';
  context.lineWidth = 1;
  for (let v = 64; v < 256; v += 64) {
    const x = Math.round(v * width / 256) + 0.5;
    context.beginPath();
    context.moveTo(x, 0);
    context.lineTo(x, height);
    context.stroke();
  }
  // Square-root heights keep small populations visible beside a large peak.
  let peak = 1;
  for (const bins of h.bins) for (const count of bins) peak = Math.max(peak, count);
  const scale = (height - 4) / Math.sqrt(peak);
  const barWidth = width / 256;
  if (h.bins.length === 1) {
    context.fillStyle = channelColours.grey;
    context.globalAlpha = 0.9;
    for (let v = 0; v < 256; v++) {
      const barHeight = Math.sqrt(h.bins[0][v]) * scale;
      if (barHeight > 0) context.fillRect(v * barWidth, height - barHeight, Math.ceil(barWidth), barHeight);
    }
    context.globalAlpha = 1;
  } else {
    // Colour: one outline per channel over a faint fill, so that each stays readable where
    // they overlap (filled bars added together hide which channel is where).
    h.bins.forEach((bins, channel) => {
      const colour = channelColours[h.channels[channel]] || '#e8e8e8';
      context.beginPath();
      context.moveTo(0, height);
      for (let v = 0; v < 256; v++) {
        const y = height - Math.sqrt(bins[v]) * scale;
        context.lineTo(v * barWidth, y);
        context.lineTo((v + 1) * barWidth, y);
      }
      context.lineTo(width, height);
      context.globalAlpha = 0.12;
      context.fillStyle = colour;
      context.fill();
      context.globalAlpha = 1;
      context.strokeStyle = colour;
      context.lineWidth = 2;
      context.lineJoin = 'round';
      context.stroke();
    });
    context.lineWidth = 1;
  }
  if (h.saturated > 0) {
    context.fillStyle = '#ff3030';
    context.fillRect(width - 3, 0, 3, height);
  }
  const percent = h.pixels ? (100 * h.saturated / h.pixels) : 0;
  const saturated = $('saturated');
  saturated.textContent = 'saturated: ' + h.saturated.toLocaleString('en') + ' px' +
      (h.saturated ? ' (' + percent.toFixed(percent < 0.1 ? 3 : 1) + ' %)' : '');
  saturated.classList.toggle('alarm', h.saturated > 0);
  $('hist-range').textContent = 'min ' + h.min.join('/') + '  max ' + h.max.join('/');
  $('hist-mean').textContent = 'mean ' + h.mean.map((m) => m.toFixed(1)).join('/');
  $('histogram').dataset.frame = h.frame;
  $('histogram').dataset.mean = h.mean[0];
}

// ---- mouse: pixel value and region ----------------------------------------------------------

function framePoint(event) {
  const canvas = $('live-image');
  const box = canvas.getBoundingClientRect();
  const x = Math.floor((event.clientX - box.left) * canvas.width / box.width);
  const y = Math.floor((event.clientY - box.top) * canvas.height / box.height);
  return {x: Math.min(Math.max(x, 0), canvas.width - 1), y: Math.min(Math.max(y, 0), canvas.height - 1)};
}

function dragRect() {
  const d = state.drag;
  const x = Math.min(d.x0, d.x1);
  const y = Math.min(d.y0, d.y1);
  return {x, y, width: Math.abs(d.x1 - d.x0) + 1, height: Math.abs(d.y1 - d.y0) + 1};
}

async function updatePixel() {
  if (state.pixelBusy || !state.frame || !state.mouse) return;
  state.pixelBusy = true;
  const {x, y} = state.mouse;
  try {
    const p = await api('GET', '/api/pixel?frame=' + state.frame.number + '&x=' + x + '&y=' + y);
    const value = p.value.length === 3 ? 'R ' + p.value[0] + '  G ' + p.value[1] + '  B ' + p.value[2]
                                       : String(p.value[0]);
    $('pixel-value').textContent = 'pixel (' + p.x + ', ' + p.y + ') = ' + value;
  } catch (error) {
    // Asked again when the mouse next moves, not with every frame.
    state.mouse = null;
    $('pixel-value').textContent = 'pixel (' + x + ', ' + y + '): ' + describeError(error);
  } finally {
    state.pixelBusy = false;
  }
}

function setUpMouse() {
  const canvas = $('live-image');
  canvas.addEventListener('mousemove', (event) => {
    state.mouse = framePoint(event);
    if (state.drag) {
      state.drag.x1 = state.mouse.x;
      state.drag.y1 = state.mouse.y;
      draw();
    }
    updatePixel();
  });
  canvas.addEventListener('mouseleave', () => {
    state.mouse = null;
  });
  canvas.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !state.frame || !regionSettable()) return;
    const p = framePoint(event);
    state.drag = {x0: p.x, y0: p.y, x1: p.x, y1: p.y};
    event.preventDefault();
  });
  window.addEventListener('mouseup', async (event) => {
    if (!state.drag) return;
    state.drag.x1 = framePoint(event).x;
    state.drag.y1 = framePoint(event).y;
    const r = dragRect();
    state.drag = null;
    draw();
    if (r.width < 4 || r.height < 4) return;
    // The picture shows the current region; the camera wants the new one in pixels of the
    // whole binned frame.
    const origin = state.region && !state.region.full ? state.region : {x: 0, y: 0};
    await changeRegion('PUT', {x: origin.x + r.x, y: origin.y + r.y, width: r.width, height: r.height});
  });
}

// False for a camera that reads only its whole sensor: the picture invites no drag then.
const regionSettable = () => !state.region || state.region.settable !== false;

async function changeRegion(method, body) {
  $('region-error').textContent = '';
  $('region-note').textContent = '';
  try {
    showRegion(await api(method, '/api/region', body));
  } catch (error) {
    $('region-error').textContent = describeError(error);
    refreshRegion();
  }
}

function showRegion(region) {
  state.region = region;
  const settable = regionSettable();
  $('live-image').classList.toggle('no-region', !settable);
  $('live-image').title = settable ? 'Drag to set the camera\'s region' : '';
  $('region-hint').textContent = settable ? 'drag on the picture to set a region'
                                          : 'this camera reads its whole sensor only: no region';
  $('region-reset').disabled = !settable;
  const b = region.binning;
  const text = region.full
    ? 'whole sensor: ' + region.width + ' × ' + region.height + ' px at binning ' + b
    : region.width + ' × ' + region.height + ' px at (' + region.x + ', ' + region.y + ')' +
      (b > 1 ? ', binning ' + b + ' (sensor ' + region.width * b + ' × ' + region.height * b +
               ' at (' + region.x * b + ', ' + region.y * b + '))' : '');
  $('region-text').textContent = text;
}

async function refreshRegion() {
  try {
    showRegion(await api('GET', '/api/region'));
  } catch (error) {
    $('region-text').textContent = describeError(error);
  }
}

// ---- properties -----------------------------------------------------------------------------

const logSlider = (p) => p.limits && p.limits.low > 0 && p.limits.high / p.limits.low >= 100;

function sliderToValue(p, position) {
  const {low, high} = p.limits;
  const value = logSlider(p) ? low * Math.pow(high / low, position / 1000)
                             : low + (high - low) * position / 1000;
  return p.type === 'Integer' ? String(Math.round(value)) : value.toPrecision(4);
}

function valueToSlider(p, value) {
  const {low, high} = p.limits;
  const v = Math.min(Math.max(Number(value), low), high);
  if (!isFinite(v) || high <= low) return 0;
  return logSlider(p) ? 1000 * Math.log(v / low) / Math.log(high / low) : 1000 * (v - low) / (high - low);
}

function propertyRow(p) {
  const row = document.createElement('div');
  row.className = 'property';
  row.dataset.property = p.name;
  const label = document.createElement('label');
  label.textContent = p.name;
  // The whole name too, for one the panel cuts short.
  label.title = p.name + ': ' + p.type + (p.readOnly ? ', read-only' : '') +
      (p.limits ? ', ' + p.limits.low + ' … ' + p.limits.high : '');
  row.appendChild(label);
  const control = document.createElement('div');
  control.className = 'control';
  row.appendChild(control);
  const error = document.createElement('div');
  error.className = 'prop-error';
  row.appendChild(error);

  if (p.readOnly) {
    const output = document.createElement('output');
    output.className = 'readonly';
    control.appendChild(output);
  } else if (p.allowed.length > 0) {
    const select = document.createElement('select');
    select.setAttribute('aria-label', p.name);
    select.addEventListener('change', () => writeProperty(p.name, select.value));
    control.appendChild(select);
  } else if (p.limits && p.limits.high > p.limits.low) {
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.min = 0;
    slider.max = 1000;
    slider.className = 'slider';
    slider.setAttribute('aria-label', p.name + ' slider');
    const number = document.createElement('input');
    number.type = 'text';
    number.inputMode = 'decimal';
    number.className = 'number';
    number.setAttribute('aria-label', p.name);
    slider.addEventListener('input', () => {
      row.dataset.typing = '1';
      number.value = sliderToValue(p, slider.value);
    });
    slider.addEventListener('change', () => {
      delete row.dataset.typing;
      writeProperty(p.name, sliderToValue(p, slider.value));
    });
    number.addEventListener('change', () => writeProperty(p.name, number.value));
    keepWhileTyping(row, number);
    control.appendChild(slider);
    control.appendChild(number);
  } else {
    const input = document.createElement('input');
    input.type = 'text';
    input.className = p.type === 'String' ? 'text' : 'number';
    input.setAttribute('aria-label', p.name);
    input.addEventListener('change', () => writeProperty(p.name, input.value));
    keepWhileTyping(row, input);
    control.appendChild(input);
  }
  updateRow(row, p);
  return row;
}

// What a person types stays until they send it (Enter, or leaving the field) or take it back
// (Escape): the camera's values that arrive meanwhile do not overwrite it.
function keepWhileTyping(row, input) {
  input.addEventListener('input', () => { row.dataset.typing = '1'; });
  input.addEventListener('change', () => { delete row.dataset.typing; });
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    delete row.dataset.typing;
    input.value = row.dataset.value;
  });
}

// Shows the value the device reports; a control the person is typing in is left alone.
function updateRow(row, p) {
  const value = p.value == null ? '' : p.value;
  row.dataset.value = value;
  const control = row.querySelector('.control');
  const output = control.querySelector('output');
  if (output) {
    output.textContent = p.value == null ? '(' + p.readError.message + ')' : value;
    output.title = output.textContent;  // for a value the panel cuts short
  }
  const select = control.querySelector('select');
  // An open drop-down is left alone while the person chooses.
  if (select && (document.activeElement !== select || row.dataset.writing)) {
    const options = p.allowed.includes(value) || value === '' ? p.allowed : p.allowed.concat([value]);
    if (select.options.length !== options.length ||
        options.some((o, i) => select.options[i].value !== o)) {
      select.replaceChildren(...options.map((o) => new Option(o, o)));
    }
    select.value = value;
    select.title = value;  // for a choice the panel cuts short
  }
  const slider = control.querySelector('.slider');
  if (slider && !row.dataset.typing) slider.value = valueToSlider(p, value);
  const number = control.querySelector('input.number, input.text');
  if (number && !row.dataset.typing && number.value !== value) {
    // A field selected whole for typing over stays selected whole with the new value.
    const whole = document.activeElement === number && number.selectionStart === 0 &&
        number.selectionEnd === number.value.length;
    number.value = value;
    if (whole) number.select();
  }
  row.querySelector('.prop-error').textContent = state.errors[p.name] || '';
  row.classList.toggle('refused', Boolean(state.errors[p.name]));
}

function findRow(name) {
  for (const row of document.querySelectorAll('#properties .property')) {
    if (row.dataset.property === name) return row;
  }
  return null;
}

// Shows every property as the camera has it now: after a change, and twice a second, so that
// what the camera changes itself (automatic exposure) or another client sets shows too. A row
// whose write is under way is left to that write's answer.
async function loadProperties() {
  const list = await api('GET', '/api/properties');
  const box = $('properties');
  for (const p of list) {
    const row = findRow(p.name);
    if (!row) box.appendChild(propertyRow(p));
    else if (!row.dataset.writing) updateRow(row, p);
  }
  box.dataset.loads = Number(box.dataset.loads || 0) + 1;
  const product = list.find((p) => p.name === 'ProductName');
  if (product && product.value) $('camera-name').textContent = product.value;
}

async function writeProperty(name, value) {
  const row = findRow(name);
  const regionBefore = state.region;
  row.dataset.writing = '1';
  row.classList.add('busy');
  try {
    const p = await api('PUT', '/api/properties/' + encodeURIComponent(name), {value: String(value)});
    // A success ends the refusals shown before: the values beside them are the camera's again.
    state.errors = {};
    updateRow(row, p);
  } catch (error) {
    state.errors[name] = describeError(error);
    if (error.data && error.data.property) updateRow(row, error.data.property);
    else row.querySelector('.prop-error').textContent = state.errors[name];
  } finally {
    row.classList.remove('busy');
    delete row.dataset.writing;
  }
  // Other properties may follow the change (frame rate, limits), and refusals shown beside them
  // end; read them all back.
  await loadProperties().catch(() => {});
  await refreshRegion();
  // A change such as binning makes the camera read its whole sensor again: say so.
  if (regionBefore && !regionBefore.full && state.region && state.region.full) {
    $('region-note').textContent = 'Setting ' + name + ' returned the camera to its whole sensor; ' +
        'the region drawn before is gone.';
  }
}

// ---- acquisition, snaps and recordings ------------------------------------------------------

async function action(run) {
  $('action-error').textContent = '';
  try {
    await run();
  } catch (error) {
    $('action-error').textContent = describeError(error);
  }
  refreshStatus();
}

async function snap(format) {
  const shown = state.frame ? '&frame=' + state.frame.number : '';
  const response = await fetch('/api/snap?format=' + format + shown, {
    method: 'POST', headers: {'Authorization': 'Bearer ' + token},
  });
  if (!response.ok) {
    const data = await response.json().catch(() => null);
    const error = new Error(data && data.error ? data.error : 'snap: ' + response.status);
    error.data = data;
    throw error;
  }
  const disposition = response.headers.get('Content-Disposition') || '';
  const match = /filename="([^"]+)"/.exec(disposition);
  download(await response.blob(), match ? match[1] : 'snap.' + format);
}

// Hands `blob` to the browser as a file to keep.
function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// ---- settings -------------------------------------------------------------------------------

async function saveSettings() {
  const document_ = await api('GET', '/api/settings');
  const stamp = new Date().toISOString().slice(0, 19).replace(/[-:]/g, '').replace('T', '-');
  download(new Blob([JSON.stringify(document_, null, 2) + '\n'], {type: 'application/json'}),
      'settings-' + stamp + '.json');
  $('settings-note').textContent = 'saved the settings of ' + (document_.camera.product || 'the camera');
}

// Applies a settings file in full or not at all; the server names every value refused.
async function loadSettings(file) {
  $('settings-note').textContent = '';
  $('settings-error').textContent = '';
  let document_;
  try {
    document_ = JSON.parse(await file.text());
  } catch (error) {
    $('settings-error').textContent = file.name + ' is not a settings file: ' + error.message;
    return;
  }
  try {
    const answer = await api('PUT', '/api/settings', document_);
    $('settings-note').textContent = ['applied ' + file.name].concat(answer.notes).join('; ');
  } catch (error) {
    $('settings-error').textContent = describeError(error);
  }
  await loadProperties().catch(() => {});
  await refreshRegion();
  refreshStatus();
}

function setUpButtons() {
  $('live-toggle').addEventListener('click', () =>
    action(() => api('POST', state.live ? '/api/stop' : '/api/start')));
  $('snap-tiff').addEventListener('click', () => action(() => snap('ome.tif')));
  $('snap-png').addEventListener('click', () => action(() => snap('png')));
  $('record-start').addEventListener('click', () => action(() => {
    const amount = Number($('record-amount').value);
    const body = {name: $('record-name').value.trim()};
    body[$('record-unit').value] = $('record-unit').value === 'frames' ? Math.round(amount) : amount;
    return api('POST', '/api/record', body);
  }));
  $('record-stop').addEventListener('click', () => action(() => api('POST', '/api/record/stop')));
  $('timelapse-start').addEventListener('click', () => action(() => api('POST', '/api/timelapse', {
    name: $('record-name').value.trim(),
    interval: Number($('timelapse-interval').value),
    count: Math.round(Number($('timelapse-count').value)),
  })));
  $('timelapse-stop').addEventListener('click', () => action(() => api('POST', '/api/timelapse/stop')));
  $('settings-save').addEventListener('click', () => saveSettings().catch((error) => {
    $('settings-error').textContent = describeError(error);
  }));
  $('settings-load').addEventListener('click', () => $('settings-file').click());
  $('settings-file').addEventListener('change', () => {
    const file = $('settings-file').files[0];
    $('settings-file').value = '';
    if (file) loadSettings(file);
  });
  $('region-reset').addEventListener('click', () => changeRegion('DELETE'));
}

function showStatus(s) {
  state.live = s.live;
  const pill = $('live-state');
  pill.textContent = s.live ? 'live' : (s.endedByCamera ? 'ended by the camera' : 'stopped');
  // The camera's own reason for a run it ended, shown beside the state.
  $('live-end').textContent = !s.live && s.endReason ? s.endReason : '';
  pill.className = 'pill ' + (s.live ? 'on' : 'off');
  $('live-toggle').textContent = s.live ? 'Stop live' : 'Start live';
  $('camera-fps').textContent = s.live ? s.cameraFps.toFixed(1) : '–';
  const lost = $('frames-lost');
  lost.textContent = s.framesLost;
  lost.classList.toggle('alarm', s.framesLost > 0);
  const r = s.recording;
  $('record-start').hidden = r.active;
  $('record-stop').hidden = !r.active;
  let text = '';
  if (r.active) {
    text = 'recording ' + r.file + ': ' + r.framesWritten +
        (r.targetFrames ? ' of ' + r.targetFrames + ' frames' : ' frames, ' + r.targetSeconds + ' s');
  } else if (r.file) {
    text = 'wrote ' + r.file + ' (' + r.framesWritten + ' frames)' + (r.error ? ': ' + r.error : '');
  }
  $('record-status').textContent = text;
  const t = s.timelapse;
  $('timelapse-start').hidden = t.active;
  $('timelapse-stop').hidden = !t.active;
  const points = t.timePoints;
  const late = (points.late ? ', ' + points.late + ' late' : '') +
      (points.skipped ? ', ' + points.skipped + ' skipped' : '');
  text = '';
  if (t.active) {
    text = 'timelapse ' + t.file + ': time point ' + points.passed + ' of ' + points.scheduled +
        ', ' + t.framesWritten + ' frames' + late + ', next in ' + t.nextInSeconds.toFixed(1) + ' s';
  } else if (t.file) {
    text = 'wrote ' + t.file + ' (' + t.framesWritten + ' frames' + late + ')' +
        (t.error ? ': ' + t.error : '');
  }
  $('timelapse-status').textContent = text;
}

async function refreshStatus() {
  try {
    showStatus(await api('GET', '/api/status'));
  } catch (error) {
    $('live-state').textContent = 'server unreachable';
    $('live-state').className = 'pill off';
  }
}

// Reads the properties again half a second after the last read ended, so that a slow camera
// gets no pile of reads.
async function followProperties() {
  for (;;) {
    await sleep(500);
    await loadProperties().catch(() => {});
  }
}

function start() {
  if (!token) showTokenProblem();
  setUpMouse();
  setUpButtons();
  window.addEventListener('resize', fitPicture);
  fitPicture();
  loadProperties().catch((error) => { $('properties').textContent = describeError(error); });
  refreshRegion();
  refreshStatus();
  setInterval(refreshStatus, 500);
  followProperties();
  setInterval(() => {
    const rate = shownRate();
    $('display-fps').textContent = rate ? rate.toFixed(1) : '–';
  }, 250);
  frameLoop();
}

start();
