// Runs the real mirvak-vpn.exe under Wine with the stand-in WebView2 runtime
// registered in the prefix, and drives its web views through the stand-in: the
// test posts page messages as the bridge would and reads the replies, events
// and navigations the program gives the web view. No JavaScript runs.
//
// Environment: WINEPREFIX (a prefix made for the suite), MIRVAK_WINDOWS_BUILD_DIR
// (the windows-cross build), DISPLAY (an X server).

import { spawn, spawnSync, execFileSync } from 'node:child_process';
import {
  closeSync, copyFileSync, cpSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync,
} from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.MIRVAK_WINDOWS_BUILD_DIR ?? path.join(root, 'build/windows-cross');
export const program = path.join(buildDir, 'src/mirvak-vpn.exe');
const standIn = path.join(buildDir, 'tests/EmbeddedBrowserWebView.dll');
export const prefix = process.env.WINEPREFIX;

// The user's folders inside the prefix, and where the program installs itself.
export const userFolder = path.join(prefix ?? '', 'drive_c/users', userInfo().username);
export const roamingFolder = path.join(userFolder, 'AppData/Roaming');
export const localFolder = path.join(userFolder, 'AppData/Local');
export const installDir = path.join(roamingFolder, 'mirvak-vpn');
export const installed = path.join(installDir, 'mirvak-vpn.exe');

// Puts the program and its resources where the installer would, so that a start
// runs the installed copy itself rather than installing and relaunching it.
export function installProgram() {
  mkdirSync(installDir, { recursive: true });
  copyFileSync(program, installed);
  cpSync(path.join(buildDir, 'src/resources'), path.join(installDir, 'resources'), { recursive: true });
}

const runtimeKey = 'HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';
const runtimeVersion = '120.0.0.1';
const runtimeFolder = `C:\\stand-in-webview2\\${runtimeVersion}`;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, probe, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function reg(...args) {
  execFileSync('wine', ['reg', ...args], { stdio: 'ignore' });
}

// Installs the stand-in as the runtime the registry names, the way the runtime's
// updater records an installed runtime for the user.
export function installRuntime() {
  const folder = path.join(prefix, 'drive_c/stand-in-webview2', runtimeVersion, 'EBWebView/x64');
  mkdirSync(folder, { recursive: true });
  copyFileSync(standIn, path.join(folder, 'EmbeddedBrowserWebView.dll'));
  reg('add', runtimeKey, '/v', 'pv', '/d', runtimeVersion, '/f');
  reg('add', runtimeKey, '/v', 'EBWebView', '/d', runtimeFolder, '/f');
}

export function removeRuntime() {
  try {
    reg('delete', runtimeKey, '/f');
  } catch {
    // not there
  }
}

// The test's end of the stand-in's connection: JSON lines both ways.
class Driver {
  constructor() {
    this.events = [];
    this.waiters = [];
    this.socket = null;
    this.server = createServer((socket) => {
      this.socket = socket;
      let pending = '';
      socket.setEncoding('utf8');
      socket.on('data', (chunk) => {
        pending += chunk;
        for (let at = pending.indexOf('\n'); at >= 0; at = pending.indexOf('\n')) {
          this.events.push(JSON.parse(pending.slice(0, at)));
          pending = pending.slice(at + 1);
        }
        for (const wake of this.waiters.splice(0)) wake();
      });
      socket.on('error', () => {});
    });
  }

  listen() {
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(this.server.address().port)));
  }

  send(command) {
    this.socket.write(`${JSON.stringify(command)}\n`);
  }

  // Resolves with the first event from `from` on that matches.
  async next(what, match, from = 0, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      for (let i = from; i < this.events.length; i++) {
        if (match(this.events[i])) return this.events[i];
      }
      const left = end - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, Math.min(left, 500));
        this.waiters.push(() => { clearTimeout(timer); resolve(); });
      });
    }
  }

  close() {
    this.socket?.destroy();
    this.server.close();
  }
}

// One web view of the program, known by the label its bridge script carries.
class View {
  constructor(app, id, label) {
    this.app = app;
    this.id = id;
    this.label = label;
    this.nextMessage = 1;
    this.source = null;
  }

  // Posts a command as the bridge would and resolves with the parsed reply
  // ({ok, value} or {ok, error}). `source` pretends another document sent it.
  async invoke(cmd, args = {}, { source } = {}) {
    const mark = this.app.driver.events.length;
    const id = this.post(cmd, args, { source });
    const posted = await this.app.driver.next(`the reply to ${cmd} in ${this.label}`,
      (e) => e.ev === 'posted' && e.view === this.id && e.message.reply === id, mark);
    return JSON.parse(posted.message.text);
  }

  // Posts a command as the bridge would, without waiting; returns its id.
  post(cmd, args = {}, { source } = {}) {
    const id = this.nextMessage++;
    const command = { op: 'message', view: this.id, json: JSON.stringify({ id, cmd, args }) };
    if (source) command.source = source;
    this.app.driver.send(command);
    return id;
  }

  // Registers an event handler as the bridge's callback() and listen would.
  async listen(event, target = { kind: 'Any' }) {
    const handler = this.app.nextHandler++;
    const reply = await this.invoke('plugin:event|listen', { event, target, handler });
    if (!reply.ok) throw new Error(`listen ${event}: ${JSON.stringify(reply)}`);
    return handler;
  }

  // The messages fired so far at this view for the event, in order.
  fired(event) {
    return this.app.driver.events
      .filter((e) => e.ev === 'posted' && e.view === this.id && e.message.fire !== undefined)
      .map((e) => e.message.message)
      .filter((m) => m.event === event);
  }

  navigate(uri) {
    this.app.driver.send({ op: 'navigate', view: this.id, uri });
  }
}

// The program's page port, fixed for the user of the prefix, once a page has
// been loaded from it.
let pagePort = null;

function answers(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// Wine closes an ended program's handles and sockets a moment after its process
// has gone. A start within that moment would still find the guard taken and the
// page port bound, and fail to start; so a program counts as gone once its port
// is free. Not while another instance runs (one the program restarted itself):
// the port is then that one's.
async function released() {
  if (pagePort === null || programPids().length > 0) return;
  await waitFor(`the page port ${pagePort} of the ended program to close`,
    async () => !(await answers(pagePort)), 10000);
}

// Ends a started program and waits until it is gone: a survivor would hold the
// single-instance guard and take over the next test's start.
export async function endProgram(child, exited) {
  if (child.exitCode === null && child.signalCode === null) {
    child.kill('SIGTERM');
    if (!await Promise.race([exited.then(() => true), sleep(5000)])) {
      console.error('# the program did not end on SIGTERM within 5 s: ending the prefix');
      spawnSync('wineserver', ['-k']);
      await exited;
    }
  }
  await released();
}

// The running instances of the program, by their pids: also those it started
// itself (a restart), which are no children of ours.
export function programPids() {
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      const first = readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
      return /[\\/]mirvak-vpn\.exe$/i.test(first);
    } catch {
      return false;  // gone
    }
  }).map(Number);
}

// Ends every running instance of the program and waits until they are gone.
export async function endPrograms() {
  for (const pid of programPids()) {
    try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
  }
  try {
    await waitFor('the program to end', () => programPids().length === 0, 5000);
  } catch {
    spawnSync('wineserver', ['-k']);
    await waitFor('the program to end', () => programPids().length === 0, 15000);
  }
  await released();
}

const outputDir = mkdtempSync(path.join(tmpdir(), 'mirvak-exe-e2e-'));
let runs = 0;

// Starts a program under Wine; `output()` reads what it has written so far. The
// output goes to a file, not a pipe: Wine gives every process the program starts
// the program's own standard error, whatever handle it asks for, and a pipe would
// hold the test open until the last of them has gone.
export function startProgram(exe, env = {}) {
  const log = path.join(outputDir, `run-${++runs}.log`);
  const fd = openSync(log, 'w');
  let child;
  try {
    child = spawn('wine', [exe], { env: { ...process.env, ...env }, stdio: ['ignore', fd, fd] });
  } finally {
    closeSync(fd);
  }
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return { child, exited, output: () => readFileSync(log, 'utf8') };
}

// Starts the installed program with the stand-in runtime's driver connection.
export async function launch(extraEnv = {}) {
  // One that ended by itself may not be wholly gone yet.
  await released();
  const driver = new Driver();
  const port = await driver.listen();
  const { child, exited, output } = startProgram(installed, {
    MIRVAK_WEBVIEW2_DRIVER: String(port),
    ...extraEnv,
  });
  const app = {
    driver, child, exited, nextHandler: 1, output,
    views: new Map(),
    // Resolves with the view whose bridge carries the label, once its page is loaded.
    async view(label) {
      if (this.views.has(label)) return this.views.get(label);
      let script;
      try {
        script = await driver.next(`the web view of ${label}`, (e) => e.ev === 'script' &&
          e.text.includes(`const label = ${JSON.stringify(label)};`));
        const loaded = await driver.next(`the page of ${label}`,
          (e) => e.ev === 'loaded' && e.view === script.view);
        pagePort ??= Number(new URL(loaded.uri).port);
      } catch (error) {
        throw new Error(`${error.message}\n${this.state()}`);
      }
      const view = new View(this, script.view, label);
      this.views.set(label, view);
      return view;
    },
    // What a failed wait reports: whether the program still runs, what the
    // stand-in has seen and what the program wrote.
    state() {
      const status = child.exitCode !== null ? `ended with ${child.exitCode}`
        : child.signalCode !== null ? `ended by ${child.signalCode}` : 'running';
      const seen = driver.events.map((e) => e.ev).join(', ') || 'nothing';
      return `the program: ${status}; the stand-in saw: ${seen}; its output:\n${output()}`;
    },
    async shutDown() {
      await endProgram(child, exited);
      driver.close();
    },
  };
  return app;
}

// Reads the data the program wrote, by its Windows path inside the prefix.
export function readPrefixFile(windowsPath) {
  const relative = windowsPath.replace(/^C:\\/i, 'drive_c/').replaceAll('\\', '/');
  return readFileSync(path.join(prefix, relative), 'utf8');
}
