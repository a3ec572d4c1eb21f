// The VS Code extension in a real VS Code: code-server serves the workbench,
// headless Chromium shows it (through playwright-core), the .vsix is
// installed into a fresh user-data and extensions folder, and a workspace
// with a program that has findings and a copy member is opened.
//
//   node vscode_test.mjs REPO VETAID_COBOL VSIX OUT_DIR CODE_SERVER_DIR
//
// Exits 0 when every check passes, 1 when one fails, 77 (skipped) when
// code-server, Chromium or the protocol client is not set up here.
// Leaves OUT_DIR/problems.png (the Problems panel) and OUT_DIR/grammar.png
// (the bundled example, coloured by the extension's grammar).
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {createRequire} from 'node:module';

const [repo, server, vsix, out, codeServerDir] = process.argv.slice(2).map((a) => path.resolve(a));
const SKIP = 77;
const chromiumPath = '/usr/bin/chromium';

function skip(why) {
  console.log('SKIPPED: ' + why);
  process.exit(SKIP);
}

const entry = path.join(codeServerDir, 'node_modules', 'code-server', 'out', 'node', 'entry.js');
if (!fs.existsSync(path.join(codeServerDir, '.vetaid-installed')) || !fs.existsSync(entry))
  skip('code-server is not set up in ' + codeServerDir + ' (scripts/bootstrap sets it up)');
let chromium;
try {
  ({chromium} = createRequire(path.join(repo, 'build', 'npm', 'package.json'))('playwright-core'));
} catch (e) {
  skip('playwright-core is not installed in build/npm (scripts/bootstrap installs it)');
}
if (!fs.existsSync(chromiumPath)) skip(chromiumPath + ' is not installed');
if (!fs.existsSync(vsix)) {
  console.log('FAILED: ' + vsix + ' was not built (scripts/bootstrap installs the npm tools it needs)');
  process.exit(1);
}

let failures = 0;
function check(ok, what) {
  if (!ok) {
    ++failures;
    console.log('FAILED: ' + what);
  }
  return ok;
}

// A fresh user-data folder, extensions folder and workspace, every run.
fs.mkdirSync(out, {recursive: true});
const userData = path.join(out, 'user-data'), extensions = path.join(out, 'extensions'), ws = path.join(out, 'workspace');
for (const d of [userData, extensions, ws]) fs.rmSync(d, {recursive: true, force: true});
fs.mkdirSync(path.join(userData, 'User'), {recursive: true});
fs.mkdirSync(extensions, {recursive: true});
fs.cpSync(path.join(repo, 'tests', 'vscode', 'workspace'), ws, {recursive: true});
fs.copyFileSync(path.join(repo, 'cli', 'cobol', 'examples', 'payroll-demo.cbl'), path.join(ws, 'payroll-demo.cbl'));
// The user's settings are read once; changes go to the workspace's
// settings file, which the workbench watches.
fs.writeFileSync(path.join(userData, 'User', 'settings.json'), JSON.stringify({
  'vetaid.path': server,
  'vetaid.copyDirs': ['copy'],
  'security.workspace.trust.enabled': false,
  'workbench.startupEditor': 'none',
  'workbench.tips.enabled': false,
  'extensions.autoCheckUpdates': false,
  'update.mode': 'none',
  'telemetry.telemetryLevel': 'off',
  'git.enabled': false,
}, null, 2));
fs.mkdirSync(path.join(ws, '.vscode'));
function writeSettings(settings) {
  fs.writeFileSync(path.join(ws, '.vscode', 'settings.json'), JSON.stringify(settings, null, 2));
}
const config = path.join(out, 'code-server.yaml');
fs.writeFileSync(config, 'auth: none\n');
const common = ['--config', config, '--user-data-dir', userData, '--extensions-dir', extensions];
// code-server writes nothing into the user's home with these set.
const env = {...process.env, XDG_CONFIG_HOME: path.join(out, 'xdg-config'), XDG_DATA_HOME: path.join(out, 'xdg-data')};

const install = spawnSync(process.execPath, [entry, ...common, '--install-extension', vsix],
                          {encoding: 'utf8', env, timeout: 120000});
if (!check(install.status === 0 && /successfully installed/.test(install.stdout),
           'code-server --install-extension ' + vsix + '\n' + install.stdout + install.stderr))
  process.exit(1);

const port = await new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => {
    const p = s.address().port;
    s.close(() => resolve(p));
  });
});
const log = fs.openSync(path.join(out, 'code-server.log'), 'w');
const cs = spawn(process.execPath,
                 [entry, ...common, '--auth', 'none', '--bind-addr', '127.0.0.1:' + port, '--disable-telemetry',
                  '--disable-update-check', '--disable-workspace-trust', '--disable-getting-started-override', ws],
                 {env, detached: true, stdio: ['ignore', log, log]});
function stopCodeServer() {
  try {
    process.kill(-cs.pid, 'SIGTERM');
  } catch {}
}
process.on('exit', stopCodeServer);
const url = 'http://127.0.0.1:' + port + '/?folder=' + encodeURIComponent(ws);
for (let i = 0;; ++i) {
  const up = await fetch('http://127.0.0.1:' + port + '/healthz').then((r) => r.ok, () => false);
  if (up) break;
  if (i === 300 || cs.exitCode !== null) {
    console.log('FAILED: code-server did not answer on port ' + port + ':\n' +
                fs.readFileSync(path.join(out, 'code-server.log'), 'utf8'));
    process.exit(1);
  }
  await new Promise((r) => setTimeout(r, 100));
}

// The language servers running now: processes whose command line is
// exactly `SERVER --lsp` (the path is this build tree's own).
function serverPids() {
  const pids = [];
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const argv = fs.readFileSync('/proc/' + p + '/cmdline', 'utf8').split('\0');
      if (argv[0] === server && argv[1] === '--lsp') pids.push(Number(p));
    } catch {}
  }
  return pids;
}

let browser;
try {
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync'],
  });
} catch (e) {
  skip('Chromium does not start here: ' + String(e.message).split('\n')[0]);
}
const page = await browser.newPage({viewport: {width: 1400, height: 1300}});
const wait = (ms) => page.waitForTimeout(ms);
// Waits for fn() to hold, polling; false when it does not within ms.
async function until(fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await fn().catch(() => false)) return true;
    if (Date.now() > end) return false;
    await wait(200);
  }
}
// The rows of the Problems panel as text, a finding's rule id shown as the
// panel shows it: `vetaid(recursive-perform)` (the brackets come from CSS).
// The list draws only the rows in view: the viewport is tall enough for all.
const problems = () => page.evaluate(() => [...document.querySelectorAll('.markers-panel .monaco-list-row')].map((r) => {
  const source = r.querySelector('.marker-source'), code = r.querySelector('.marker-code');
  return r.innerText.replace(/\s+/g, ' ') + (source && code ? ' ' + source.innerText + '(' + code.innerText + ')' : '');
}).join('\n'));
const cursor = () => page.locator('.statusbar-item', {hasText: /^Ln \d+, Col \d+/}).first().textContent();
const activeTab = () => page.locator('.editor-group-container.active .tab.active').first().textContent();
const statusItem = page.locator('.statusbar-item', {hasText: 'vetaid'}).first();

async function quickInput(keys, text) {
  await page.keyboard.press(keys);
  await page.locator('.quick-input-widget input').waitFor({state: 'visible', timeout: 10000});
  await page.keyboard.type(text);
  await wait(300);
}
async function openFile(name) {
  // From the explorer: keys could go to a webview that has the focus.
  await page.locator('.explorer-folders-view .monaco-list-row', {hasText: name}).first().click();
  return until(async () => (await activeTab()).includes(name), 10000);
}
async function goTo(line, column) {
  await quickInput('Control+G', line + ':' + column);
  await page.keyboard.press('Enter');
  return until(async () => (await cursor()).trim() === 'Ln ' + line + ', Col ' + column, 5000);
}
async function runCommand(title) {
  await quickInput('F1', title);
  const row = page.locator('.quick-input-list .monaco-list-row', {hasText: title}).first();
  if (!(await row.waitFor({timeout: 10000}).then(() => true, () => false))) {
    await page.keyboard.press('Escape');
    return false;
  }
  await page.keyboard.press('Enter');
  return true;
}

try {
  await page.goto(url);
  await page.locator('.monaco-workbench').waitFor({timeout: 60000});
  await page.locator('.explorer-folders-view').waitFor({timeout: 60000});

  check(await openFile('orders.cbl'), 'orders.cbl opens');
  await page.keyboard.press('Control+Shift+M');
  // The findings of the program and of its copy member, each with its rule id.
  const listed = await until(async () => {
    const t = await problems();
    return t.includes('vetaid(recursive-perform)') && t.includes('vetaid(fall-into-performed)');
  }, 60000);
  const t = await problems().catch(() => '');
  check(listed, 'the Problems panel lists the findings with rule ids:\n' + t);
  for (const id of ['recursive-perform', 'overlapping-ranges', 'goto-leaves-range', 'range-can-end-program',
                    'fall-into-performed', 'falls-off-end'])
    check(t.includes('vetaid(' + id + ')'), 'the Problems panel lists vetaid(' + id + ')');
  check(t.includes('totals.cpy'), 'the copy member totals.cpy has its findings in the Problems panel');
  check(t.includes('WALK-CHILD performs WALK-TREE'), 'the recursion shows its related location');
  check(await until(async () => (await statusItem.locator('.codicon-check').count()) === 1),
        'the status bar item says the server runs: ' + (await statusItem.textContent().catch(() => 'none')));
  await page.screenshot({path: path.join(out, 'problems.png')});

  // Hover on the PERFORM target WALK-TREE (line 10).
  check(await goTo(10, 20), 'the cursor goes to 10:20');
  await page.keyboard.press('Control+K');
  await page.keyboard.press('Control+I');
  const hover = page.locator('.monaco-hover:not(.hidden)').first();
  const hovered = await until(async () => /WALK-TREE/.test(await hover.textContent()), 10000);
  check(hovered && /line 13/.test(await hover.textContent()) && /Performed from/.test(await hover.textContent()),
        'the hover on PERFORM WALK-TREE gives the paragraph and where it is performed from: ' +
            (await hover.textContent().catch(() => 'no hover')));
  await page.keyboard.press('Escape');

  // F12 on WALK-TREE jumps to its paragraph; on ADD-TOTALS, into the copy member.
  check(await goTo(10, 20), 'the cursor goes to 10:20 again');
  await page.keyboard.press('F12');
  check(await until(async () => (await cursor()).trim() === 'Ln 13, Col 8', 10000),
        'F12 on PERFORM WALK-TREE goes to line 13, column 8: ' + (await cursor()));
  check(await goTo(11, 22), 'the cursor goes to 11:22');
  await page.keyboard.press('F12');
  check(await until(async () => (await activeTab()).includes('totals.cpy') && (await cursor()).trim() === 'Ln 1, Col 8',
                    10000),
        'F12 on PERFORM ADD-TOTALS opens totals.cpy at 1:8: ' + (await activeTab()) + ' ' + (await cursor()));

  // A change of the settings reaches the running server: no copy folder and
  // a rule disabled, then back.
  check(await openFile('orders.cbl'), 'orders.cbl is shown again');
  const before = serverPids();
  check(before.length === 1, 'one language server runs: ' + before.join(' '));
  writeSettings({'vetaid.copyDirs': [], 'vetaid.rules.disable': ['recursive-perform'], 'vetaid.debounceMs': 0,
                 'vetaid.sourceFormat': 'fixed'});
  check(await until(async () => {
    const t = await problems();
    return t.includes('vetaid(missing-copy-member)') && !t.includes('vetaid(recursive-perform)');
  }), 'vetaid.copyDirs and vetaid.rules.disable reach the server:\n' + (await problems()));
  writeSettings({'vetaid.sourceFormat': 'free'});
  check(await until(async () => (await problems()).includes('vetaid(unknown-procedure)')),
        'vetaid.sourceFormat reaches the server (in free format the comment line is a PERFORM):\n' +
            (await problems()));
  writeSettings({});
  check(await until(async () => (await problems()).includes('vetaid(recursive-perform)') &&
                                !(await problems()).includes('vetaid(missing-copy-member)')),
        'the settings given back reach the server:\n' + (await problems()));
  check(JSON.stringify(serverPids()) === JSON.stringify(before), 'the settings changed without a restart of the server');

  // The commands.
  check(await runCommand('vetaid: Restart server'), 'the command "vetaid: Restart server" exists');
  check(await until(async () => {
    const now = serverPids();
    return now.length === 1 && now[0] !== before[0];
  }), 'the server is started anew: ' + before + ' then ' + serverPids());
  check(await until(async () => (await statusItem.locator('.codicon-check').count()) === 1 &&
                                (await problems()).includes('vetaid(recursive-perform)')),
        'after the restart the server runs and the findings are back');

  check(await openFile('orders.cbl'), 'orders.cbl is shown for the report page');
  check(await runCommand('vetaid: Open report page'), 'the command "vetaid: Open report page" exists');
  const html = path.join(userData, 'User', 'globalStorage', 'vetaid.vetaid-cobol', 'orders.html');
  check(await until(async () => fs.existsSync(html) && (await page.locator('.tab', {hasText: 'vetaid: orders.html'}).count()) === 1,
                    60000),
        'the report page is written to ' + html + ' and shown in a tab of its own');
  check(fs.existsSync(html) && fs.readFileSync(html, 'utf8').includes('WALK-CHILD'), 'the report page covers the program');

  // The grammar on the bundled example.
  check(await openFile('payroll-demo.cbl'), 'payroll-demo.cbl opens');
  await page.keyboard.press('Control+J');  // the panel away: more of the program shows
  await wait(1500);
  const scopes = await page.locator('.view-lines .view-line span span').evaluateAll(
      (spans) => spans.map((s) => [s.textContent.replace(/\u00a0/g, ' '), getComputedStyle(s).color]));
  const colour = (word) => (scopes.find(([text]) => text.trim() === word) || [])[1];
  check(colour('PERFORM') && colour('PERFORM') !== colour('WS-COUNT'), 'PERFORM is coloured apart from a data name');
  check(colour('DIVISION') || colour('IDENTIFICATION DIVISION'), 'the division header has a token of its own');
  await page.screenshot({path: path.join(out, 'grammar.png')});

  // A program that cannot be found: a clear message with "Show output".
  writeSettings({'vetaid.path': path.join(out, 'no-such-vetaid-cobol')});
  const note = page.locator('.notification-toast', {hasText: 'cannot find'}).first();
  check(await note.waitFor({timeout: 20000}).then(() => true, () => false),
        'a missing vetaid-cobol gives a message that names it');
  const show = note.getByRole('button', {name: 'Show output'});
  if (check(await show.count() === 1, 'the message offers "Show output"')) {
    await show.click();
    const shown = page.locator('.panel .monaco-editor .view-lines').first();
    check(await until(async () => (await shown.textContent()).replace(/\u00a0/g, ' ').includes('vetaid: cannot find')),
          '"Show output" shows the output of vetaid');
  }
  check(await until(async () => (await statusItem.locator('.codicon-error').count()) === 1),
        'the status bar item says the server is not running');
  check(await until(async () => serverPids().length === 0), 'no server runs: ' + serverPids());
} catch (e) {
  check(false, 'the session in VS Code: ' + e.stack);
  await page.screenshot({path: path.join(out, 'failure.png')}).catch(() => {});
} finally {
  await browser.close();
  stopCodeServer();
}
if (failures) console.log(failures + ' check(s) failed; screenshots and code-server.log in ' + out);
process.exit(failures ? 1 : 0);
