// The remote page of zt9-live in Debian's chromium, headless: it connects, shows the LCD of an
// image that draws (pixels probed in screenshots), a click on a drawn key and a computer key
// reach the firmware, and the status text updates.
// Usage: node page_test.mjs PORT SCREENSHOT.png
import puppeteer from "puppeteer-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

const [port, shot] = process.argv.slice(2);

// Decodes an 8-bit RGB or RGBA PNG: width, height, 4 bytes a pixel.
function decodePng(buf) {
  let pos = 8, width = 0, height = 0, type = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos), kind = buf.toString("ascii", pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (kind === "IHDR") { width = data.readUInt32BE(0); height = data.readUInt32BE(4); type = data[9]; }
    if (kind === "IDAT") idat.push(data);
    pos += 12 + len;
  }
  const bpp = type === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * bpp, out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const f = raw[y * (stride + 1)], line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= bpp ? line[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      let v = line[i];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) { const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c); v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c; }
      line[i] = v & 255;
    }
    for (let x = 0; x < width; ++x) for (let k = 0; k < 4; ++k) out[(y * width + x) * 4 + k] = k < bpp ? line[x * bpp + k] : 255;
    prev = line;
  }
  return { width, height, data: out };
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zt9-page-"));
const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
              "--disable-sync"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args, userDataDir: profile });
let failed = null;
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 600, height: 700 });
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => document.getElementById("status").textContent !== "booting", { timeout: 20000 });
  const lcd = await page.$eval("#panel", (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top }; });
  const keys = await page.$eval("#keys", (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top }; });

  async function probe() {
    const png = decodePng(Buffer.from(await page.screenshot()));
    const at = (x, y) => { const i = (Math.round(y) * png.width + Math.round(x)) * 4; return [png.data[i], png.data[i + 1], png.data[i + 2]]; };
    return [at(lcd.x + 240, lcd.y + 240), at(lcd.x + 10, lcd.y + 470)];
  }
  async function waitColour(name, want) {
    const until = Date.now() + 10000;
    let seen;
    while (Date.now() < until) {
      seen = await probe();
      if (seen.every((p) => p[0] === want[0] && p[1] === want[1] && p[2] === want[2])) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`${name}: the LCD shows ${JSON.stringify(seen)}, not ${JSON.stringify(want)}`);
  }
  const RED = [255, 0, 0], GREEN = [0, 255, 0];
  await waitColour("drawn", RED);
  // D4, key 23: the sixth white key, clicked below the black keys.
  await page.mouse.move(keys.x + 165, keys.y + 80);
  await page.mouse.down();
  await waitColour("clicked key down", GREEN);
  await page.mouse.up();
  await waitColour("clicked key up", RED);
  // The computer's "n" plays the same key.
  await page.keyboard.down("n");
  await waitColour("computer key down", GREEN);
  fs.writeFileSync(shot, await page.screenshot());
  await page.keyboard.up("n");
  await waitColour("computer key up", RED);
  const status = await page.$eval("#status", (e) => e.textContent);
  if (!/real time/.test(status)) throw new Error(`status text: ${status}`);
  const title = await page.title();
  if (title !== "ZT-9 \u00b7 image") throw new Error(`title: ${title}`);
  const api = await page.evaluate(() => window.remoteApi().rpc.length);
  if (api !== 12) throw new Error(`remoteApi: ${api} methods`);
} catch (e) {
  failed = e;
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
if (failed) {
  console.error(String(failed.stack || failed));
  process.exit(1);
}
console.log("page ok");
