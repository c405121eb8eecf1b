// The studio page: controls from the server's description, a re-render on
// every change (a newer answer replaces an older one, a stale one is dropped).
"use strict";
const $ = (id) => document.getElementById(id);
// The server's token, from the address it printed: every request of the
// page carries it (fetches in a header, images and downloads in the query).
const TOKEN = new URLSearchParams(location.search).get("token") || "";
const withToken = (url) => url + (url.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(TOKEN);
let state = null, values = null, seq = 0, latest = 0, compareId = "default", gridRun = 0;

const fullSize = () => $("full").dataset.on === "1";
const abMode = () => $("mode").value === "ab";
const overlaysOn = () => $("ovPortrait").checked || $("ovSkin").checked;

function photoQuery(kind) {
  return withToken(`/api/image?kind=${kind}&photo=${encodeURIComponent($("photo").value)}` +
    `&masks=${$("masks").value}&full=${fullSize() ? 1 : 0}`);
}

async function post(path, body) {
  const res = await fetch(path, { method: "POST", body: JSON.stringify(body),
                                  headers: { "Content-Type": "application/json", "X-Vimora-Token": TOKEN } });
  const text = await res.text();
  let d;
  try { d = JSON.parse(text); } catch (e) { d = { error: text }; }
  return [res, d];
}

// A refusal in words; the library's own lines and codes one click away.
function refusalText(r) { return `capture refused: ${r.reason}`; }
function libraryLines(r) {
  const lines = [];
  if (r.face_check !== undefined)
    lines.push(`faceCheckRet ${r.face_check}, maskCheckRet ${r.mask_check}, VimoraInit ${r.init_ret}`);
  return lines.concat(r.errors || []).join("\n");
}
function refusalBox(r) {
  const box = document.createElement("div"), head = document.createElement("div");
  head.textContent = refusalText(r); box.append(head);
  const lines = libraryLines(r);
  if (lines) {
    const d = document.createElement("details"), sum = document.createElement("summary"),
          pre = document.createElement("pre");
    sum.textContent = "library lines"; pre.textContent = lines; d.append(sum, pre); box.append(d);
  }
  return box;
}
function showMessage(kind, headline, lines) {
  $("message").className = kind; $("headline").textContent = headline;
  $("libraryLines").textContent = lines || ""; $("details").hidden = !lines;
}
// Values as a box shows them: the single-precision value's shortest text.
const shown = (v) => String(Number(Number(v).toPrecision(7)));

const loaded = (img, src) => new Promise((ok) => { img.onload = ok; img.onerror = ok; img.src = src; });

function control(scene, key, value, problem) {
  const id = scene ? `${scene}.${key.name}` : key.name;
  const div = document.createElement("div");
  div.className = "ctl";
  const label = document.createElement("span");
  label.textContent = key.label;
  const range = document.createElement("input");
  range.type = "range"; range.min = key.lo; range.max = key.hi; range.step = key.step;
  const num = document.createElement("input");
  num.type = "number"; num.step = key.step; num.id = id;
  const err = document.createElement("span");
  err.className = "err"; err.dataset.for = id;
  if (value === null) {
    num.value = ""; err.textContent = problem !== undefined && problem !== "" ?
      `the file holds "${problem}", not a number: the library reads 0` : "missing from the file";
  } else { num.value = shown(value); range.value = value; }
  range.oninput = () => { num.value = range.value; };
  range.onchange = () => { num.value = range.value; set(scene, key.name, num.value); };
  num.onchange = () => { range.value = num.value; set(scene, key.name, num.value); };
  range.id = id + ".range";
  div.append(label, range, num);
  const wrap = document.createElement("div");
  wrap.append(div, err);
  return wrap;
}

function set(scene, name, text) {
  const v = text.trim() === "" ? null : Number(text);
  const n = Number.isFinite(v) ? v : (v === null ? null : "NaN");
  if (scene) values[scene][name] = n; else values[name] = n;
  render();
}

function buildControls() {
  const box = $("controls"); box.innerHTML = "";
  const c = state.controls, scene = $("tset").value;
  box.append(control(null, c.threshold, values[c.threshold.name], state.problems[c.threshold.name]));
  let group = null, g = null;
  for (const key of c.keys) {
    if (key.group !== group) {
      group = key.group; g = document.createElement("div"); g.className = "group";
      const h = document.createElement("b"); h.textContent = group; g.append(h); box.append(g);
    }
    const el = scene === "night" ? key.name + "Night" : key.name;
    g.append(control(scene, key, values[scene][key.name], state.problems[el]));
  }
}

function scene() {
  const int = (id) => { const t = $(id).value.trim(); return t === "" ? null : Number(t); };
  return { scene: $("scene.scene").value, strength: int("scene.strength"), lux: int("scene.lux"),
           dr: int("scene.dr"), angle: Number($("scene.angle").value), nv21: $("scene.nv21").checked };
}

function request() {
  return { photo: $("photo").value, masks: $("masks").value, full: fullSize(), scene: scene(),
           tuning: values };
}

function showErrors(fields) {
  for (const e of document.querySelectorAll(".err[data-for]")) {
    if (e.dataset.for in fields) e.textContent = fields[e.dataset.for];
    else if (e.dataset.keep !== "1") e.textContent = "";
  }
}

// The overlays show the library's blurred masks of the last capture; a
// refused capture has none, and the input masks stand in for them.
function showMasks(blurred) {
  const source = blurred ? "library" : "input";
  $("maskPortrait").src = blurred ? blurred.portrait : photoQuery("portrait");
  $("maskSkin").src = blurred ? blurred.skin : photoQuery("skin");
  $("maskPortrait").dataset.source = $("maskSkin").dataset.source = source;
  $("maskNote").textContent = blurred || !overlaysOn() ? "" : "(the input masks: the capture has no blurred ones)";
}

async function render() {
  const my = ++seq, t0 = performance.now();
  const req = { ...request(), blurred: overlaysOn() };
  // The second tuning's capture of the same photo and scene, side by side.
  const second = abMode() ? post("/api/render", { ...req, tuning: undefined, blurred: false, compare: compareId })
                          : null;
  const [res, d] = await post("/api/render", req);
  if (my < latest) return;
  if (!res.ok) {
    latest = my;
    showErrors(d.fields || {});
    showMessage("error", d.error);
    $("plots").innerHTML = ""; $("timing").textContent = "";
    $("view").dataset.outcome = "error";
    return;
  }
  showErrors({});
  if (d.outcome !== "enhanced") {
    latest = my;
    showMessage("refused", refusalText(d.refusal), libraryLines(d.refusal));
    $("plots").innerHTML = ""; $("timing").textContent = "";
    $("after").src = photoQuery("before");
    showMasks(null);
    $("view").dataset.outcome = d.outcome;
    if (second) await showSecond(my, second);
    return;
  }
  await loaded($("after"), d.after);
  if (my < latest) return;
  latest = my;
  $("view").dataset.outcome = "enhanced";
  $("view").dataset.rendered = String(my);
  showMessage("", `${d.width} × ${d.height}, masks ${d.masks === "auto" ? "found in the photo" : "from its files"}, ` +
              `${d.scene.dayNight} scene`);
  const total = performance.now() - t0;
  const transfer = total - d.serverMs;
  $("timing").textContent = `re-render ${total.toFixed(0)} ms: capture ${d.captureMs.toFixed(0)}, ` +
    `encoding ${d.encodeMs.toFixed(0)}, transfer and drawing ${transfer.toFixed(0)}`;
  $("timing").dataset.total = total; $("timing").dataset.capture = d.captureMs;
  $("timing").dataset.encode = d.encodeMs; $("timing").dataset.transfer = transfer;
  plots(d);
  showMasks(d.blurred);
  if (second) await showSecond(my, second);
}

// The second tuning's after image in place of the before image.
async function showSecond(my, pending) {
  const [res, d] = await pending;
  if (my < latest) return;
  const note = $("abNote");
  if (!res.ok) { note.textContent = "second tuning: " + d.error; return; }
  if (d.outcome === "enhanced") {
    await loaded($("before"), d.after);
    note.textContent = `left: ${$("compareName").textContent}, right: the values of the panel`;
  } else {
    $("before").src = photoQuery("before");
    note.textContent = "second tuning: " + refusalText(d.refusal);
  }
  if (my < latest) return;
  $("view").dataset.second = String(my);
}

function svg(w, h, body, caption) {
  return `<figure><svg width="${w}" height="${h}" style="background:#111">${body}</svg>` +
    `<figcaption>${caption}</figcaption></figure>`;
}

function plots(d) {
  const colours = { foreground: "#6c6", background: "#69f", skin: "#f96" };
  let html = "";
  for (const [name, reg] of Object.entries(d.regions || {})) {
    const w = reg.weights || [];
    const max = Math.max(1e-6, ...w.map(Math.abs));
    html += svg(120, 80, w.map((v, i) => {
      const h = Math.abs(v) / max * 36;
      return `<rect x="${8 + i * 22}" y="${v >= 0 ? 40 - h : 40}" width="16" height="${h}" fill="${colours[name]}"/>`;
    }).join("") + `<line x1="0" y1="40" x2="120" y2="40" stroke="#666"/>`, `${name}: five weights`);
    if (reg.intervals && reg.intervals.positions) {
      const rows = reg.intervals.positions, axes = ["#f44", "#4f4", "#48f"];
      html += svg(160, 60, rows.map((row, a) => row.map((p) =>
        `<line x1="${5 + p * 150}" x2="${5 + p * 150}" y1="${6 + a * 18}" y2="${18 + a * 18}" stroke="${axes[a]}"/>`
      ).join("")).join(""), `${name}: vertex positions (R, G, B)`);
    }
  }
  for (const [name, h] of Object.entries(d.histograms || {})) {
    const max = Math.max(1e-6, ...h.before, ...h.after);
    const line = (a, c) => `<polyline fill="none" stroke="${c}" points="` +
      a.map((v, i) => `${i * 5},${60 - v / max * 55}`).join(" ") + `"/>`;
    html += svg(160, 62, line(h.before, "#888") + line(h.after, colours[name]), `${name}: luma before (grey) / after`);
  }
  $("plots").innerHTML = html;
}

function split() {
  const p = $("split").value;
  $("after").style.clipPath = `inset(0 0 0 ${p}%)`;
}

function loadPhoto() {
  $("before").src = photoQuery("before");
  $("abNote").textContent = "";
  render();
}

async function exportFiles() {
  const [res, d] = await post("/api/export", { ...request(), sealed: $("sealed").checked });
  const box = $("exported");
  if (!res.ok) { showErrors(d.fields || {}); box.textContent = d.error; return; }
  box.textContent = `written to ${state.exportDir}:`;
  for (const path of d.written) {
    const name = path.split("/").pop(), a = document.createElement("a");
    a.href = withToken("/exported/" + encodeURIComponent(name)); a.textContent = name; a.download = name;
    box.append(a);
  }
  box.dataset.done = "1";
}

// Every photo of the folder with the panel's values, one capture at a time;
// a newer grid stops an older one.
async function grid() {
  const run = ++gridRun, box = $("grid");
  box.innerHTML = ""; box.dataset.done = "";
  const base = { ...request(), full: false, thumb: true };
  for (const photo of state.photos) {
    const fig = document.createElement("figure"), cap = document.createElement("figcaption");
    fig.dataset.photo = photo; cap.textContent = photo; fig.append(cap); box.append(fig);
    const [res, d] = await post("/api/render", { ...base, photo });
    if (run !== gridRun) return;
    const text = document.createElement("div");
    if (!res.ok) {
      fig.dataset.outcome = "error"; text.className = "error"; text.textContent = d.error; fig.prepend(text);
    } else if (d.outcome !== "enhanced") {
      fig.dataset.outcome = d.outcome; text.className = "refused"; text.append(refusalBox(d.refusal));
      fig.prepend(text);
    } else {
      fig.dataset.outcome = "enhanced";
      const img = document.createElement("img"); fig.prepend(img);
      await loaded(img, d.after);
      cap.textContent = `${photo} · ${d.captureMs.toFixed(0)} ms`;
    }
  }
  box.dataset.done = String(run);
}

async function uploadCompare() {
  const file = $("compareFile").files[0], err = $("compareError");
  err.textContent = "";
  if (!file) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  const [res, d] = await post("/api/compare", { name: file.name, data: btoa(bin) });
  if (!res.ok) { err.textContent = d.error; return; }
  compareId = d.id; $("compareName").textContent = d.name;
  if (abMode()) render();
}

async function start() {
  const res = await fetch("/api/state", { headers: { "X-Vimora-Token": TOKEN } });
  state = await res.json();
  if (!res.ok) { showMessage("error", state.error); return; }
  values = JSON.parse(JSON.stringify(state.tuning));
  $("tuningName").textContent = `(${state.tuningName})`;
  for (const p of state.photos) { const o = document.createElement("option"); o.textContent = p; $("photo").append(o); }
  if (state.skipped.length) {
    const n = state.skipped.length;
    $("skipped").textContent = `left out of the list (${n} entr${n > 1 ? "ies" : "y"}): ` +
      state.skipped.map((e) => `${e.name} (${e.reason})`).join("; ");
  }
  $("sealed").disabled = !state.sealing;
  buildControls();
  $("tset").onchange = buildControls;
  $("compareName").textContent = state.compare.name;
  $("photo").onchange = loadPhoto; $("masks").onchange = loadPhoto;
  $("full").onclick = () => {
    const on = !fullSize();
    $("full").dataset.on = on ? "1" : "0";
    $("full").textContent = on ? "back to the preview" : "render full size";
    loadPhoto();
  };
  $("mode").onchange = () => {
    if (!abMode()) { $("before").src = photoQuery("before"); $("abNote").textContent = ""; }
    render();
  };
  $("compareFile").onchange = uploadCompare;
  $("gridButton").onclick = grid;
  for (const id of ["scene.scene", "scene.strength", "scene.lux", "scene.dr", "scene.angle", "scene.nv21"])
    $(id).onchange = render;
  $("split").oninput = split; split();
  $("toggle").onclick = () => {
    const a = $("after"); const hide = a.style.visibility !== "hidden";
    a.style.visibility = hide ? "hidden" : "visible"; $("toggle").textContent = hide ? "show right" : "show left";
  };
  // Switching an overlay on asks the library's blurred masks of a new capture.
  const overlay = (box, img) => () => {
    $(img).classList.toggle("shown", $(box).checked);
    if ($(box).checked) render();
  };
  $("ovPortrait").onchange = overlay("ovPortrait", "maskPortrait");
  $("ovSkin").onchange = overlay("ovSkin", "maskSkin");
  $("export").onclick = exportFiles;
  if (state.photos.length) loadPhoto();
}
start();
