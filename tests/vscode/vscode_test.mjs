// The VS Code extension in a real VS Code: code-server serves the workbench,
// headless Chromium shows it (through playwright-core), the .vsix is
// installed into a fresh user-data and extensions folder, and a workspace
// with a program that has findings and a copy member is opened.
//
//   node vscode_test.mjs REPO VETAID_COBOL VSIX OUT_DIR CODE_SERVER_DIR
//
// Exits 0 when every check passes, 1 when one fails, 77 (skipped) when
// code-server, Chromium or the protocol client is not set up here.
// Leaves OUT_DIR/problems.png (the Problems panel), OUT_DIR/grammar.png (the
// bundled example, coloured by the extension's grammar) and numbered.png.
import fs from 'node:fs';
import path from 'node:path';
import {openSession, Unavailable} from './session.mjs';

const [repo, server, vsix, out, codeServerDir] = process.argv.slice(2).map((a) => path.resolve(a));

let failures = 0;
function check(ok, what) {
  if (!ok) {
    ++failures;
    console.log('FAILED: ' + what);
  }
  return ok;
}

// The workspace: the program, its copy member and the bundled example.
// The user's settings are read once; changes go to the workspace's
// settings file, which the workbench watches.
const ws = path.join(out, 'workspace');
fs.rmSync(ws, {recursive: true, force: true});
fs.mkdirSync(out, {recursive: true});
fs.cpSync(path.join(repo, 'tests', 'vscode', 'workspace'), ws, {recursive: true});
fs.copyFileSync(path.join(repo, 'cli', 'cobol', 'examples', 'payroll-demo.cbl'), path.join(ws, 'payroll-demo.cbl'));
fs.mkdirSync(path.join(ws, '.vscode'));
function writeSettings(settings) {
  fs.writeFileSync(path.join(ws, '.vscode', 'settings.json'), JSON.stringify(settings, null, 2));
}

let s;
try {
  s = await openSession({repo, server, vsix, out, codeServerDir, workspace: ws, settings: {'vetaid.copyDirs': ['copy']}});
} catch (e) {
  if (e instanceof Unavailable) {
    console.log('SKIPPED: ' + e.message);
    process.exit(77);
  }
  console.log('FAILED: ' + e.message);
  process.exit(1);
}
const page = s.page;

// The language servers of this session: processes whose command line is
// exactly `SERVER --lsp` and that run in the workspace folder (the
// extension starts it there; other tests may run the same program).
function serverPids() {
  const pids = [];
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const argv = fs.readFileSync('/proc/' + p + '/cmdline', 'utf8').split('\0');
      if (argv[0] === server && argv[1] === '--lsp' && fs.readlinkSync('/proc/' + p + '/cwd') === ws) pids.push(Number(p));
    } catch {}
  }
  return pids;
}

try {
  check(await s.openFile('orders.cbl'), 'orders.cbl opens');
  await page.keyboard.press('Control+Shift+M');
  // The findings of the program and of its copy member, each with its rule id.
  const listed = await s.until(async () => {
    const t = await s.problems();
    return t.includes('vetaid(recursive-perform)') && t.includes('vetaid(unreachable-procedure)');
  }, 60000);
  const t = await s.problems().catch(() => '');
  check(listed, 'the Problems panel lists the findings with rule ids:\n' + t);
  for (const id of ['recursive-perform', 'overlapping-ranges', 'goto-leaves-range', 'unreachable-procedure'])
    check(t.includes('vetaid(' + id + ')'), 'the Problems panel lists vetaid(' + id + ')');
  check(!t.includes('vetaid(range-can-end-program)'), 'range-can-end-program, off by default, is not listed');
  check(t.includes('totals.cpy'), 'the copy member totals.cpy has its findings in the Problems panel');
  check(t.includes('WALK-CHILD performs WALK-TREE'), 'the recursion shows its related location');
  check(await s.until(async () => (await s.statusItem.locator('.codicon-check').count()) === 1),
        'the status bar item says the server runs: ' + (await s.statusItem.textContent().catch(() => 'none')));
  await page.screenshot({path: path.join(out, 'problems.png')});

  // Hover on the PERFORM target WALK-TREE (line 10).
  check(await s.goTo(10, 20), 'the cursor goes to 10:20');
  await page.keyboard.press('Control+K');
  await page.keyboard.press('Control+I');
  const hover = page.locator('.monaco-hover:not(.hidden)').first();
  const hovered = await s.until(async () => /WALK-TREE/.test(await hover.textContent()), 10000);
  check(hovered && /line 13/.test(await hover.textContent()) && /Performed from/.test(await hover.textContent()),
        'the hover on PERFORM WALK-TREE gives the paragraph and where it is performed from: ' +
            (await hover.textContent().catch(() => 'no hover')));
  await page.keyboard.press('Escape');

  // F12 on WALK-TREE jumps to its paragraph; on ADD-TOTALS, into the copy member.
  check(await s.goTo(10, 20), 'the cursor goes to 10:20 again');
  await page.keyboard.press('F12');
  check(await s.until(async () => (await s.cursor()).trim() === 'Ln 13, Col 8', 10000),
        'F12 on PERFORM WALK-TREE goes to line 13, column 8: ' + (await s.cursor()));
  check(await s.goTo(11, 22), 'the cursor goes to 11:22');
  await page.keyboard.press('F12');
  check(await s.until(async () => (await s.activeTab()).includes('totals.cpy') && (await s.cursor()).trim() === 'Ln 1, Col 8',
                    10000),
        'F12 on PERFORM ADD-TOTALS opens totals.cpy at 1:8: ' + (await s.activeTab()) + ' ' + (await s.cursor()));

  // A change of the settings reaches the running server: no copy folder and
  // a rule disabled, then back.
  check(await s.openFile('orders.cbl'), 'orders.cbl is shown again');
  const before = serverPids();
  check(before.length === 1, 'one language server runs: ' + before.join(' '));
  writeSettings({'vetaid.copyDirs': [], 'vetaid.rules.disable': ['recursive-perform'], 'vetaid.debounceMs': 0,
                 'vetaid.sourceFormat': 'fixed'});
  check(await s.until(async () => {
    const t = await s.problems();
    return t.includes('vetaid(missing-copy-member)') && !t.includes('vetaid(recursive-perform)');
  }), 'vetaid.copyDirs and vetaid.rules.disable reach the server:\n' + (await s.problems()));
  writeSettings({'vetaid.sourceFormat': 'free'});
  check(await s.until(async () => (await s.problems()).includes('vetaid(unknown-procedure)')),
        'vetaid.sourceFormat reaches the server (in free format the comment line is a PERFORM):\n' +
            (await s.problems()));
  writeSettings({});
  check(await s.until(async () => (await s.problems()).includes('vetaid(recursive-perform)') &&
                                !(await s.problems()).includes('vetaid(missing-copy-member)')),
        'the settings given back reach the server:\n' + (await s.problems()));
  check(JSON.stringify(serverPids()) === JSON.stringify(before), 'the settings changed without a restart of the server');

  // The commands.
  check(await s.runCommand('vetaid: Restart server'), 'the command "vetaid: Restart server" exists');
  check(await s.until(async () => {
    const now = serverPids();
    return now.length === 1 && now[0] !== before[0];
  }), 'the server is started anew: ' + before + ' then ' + serverPids());
  check(await s.until(async () => (await s.statusItem.locator('.codicon-check').count()) === 1 &&
                                (await s.problems()).includes('vetaid(recursive-perform)')),
        'after the restart the server runs and the findings are back');

  check(await s.openFile('orders.cbl'), 'orders.cbl is shown for the report page');
  check(await s.runCommand('vetaid: Open report page'), 'the command "vetaid: Open report page" exists');
  const html = path.join(s.userData, 'User', 'globalStorage', 'vetaid.vetaid-cobol', 'orders.html');
  check(await s.until(async () => fs.existsSync(html) && (await page.locator('.tab', {hasText: 'vetaid: orders.html'}).count()) === 1,
                    60000),
        'the report page is written to ' + html + ' and shown in a tab of its own');
  check(fs.existsSync(html) && fs.readFileSync(html, 'utf8').includes('WALK-CHILD'), 'the report page covers the program');

  // The grammar on the bundled example.
  check(await s.openFile('payroll-demo.cbl'), 'payroll-demo.cbl opens');
  await page.keyboard.press('Control+J');  // the panel away: more of the program shows
  await s.wait(1500);
  const scopes = await page.locator('.view-lines .view-line span span').evaluateAll(
      (spans) => spans.map((s) => [s.textContent.replace(/\u00a0/g, ' '), getComputedStyle(s).color]));
  const colour = (word) => (scopes.find(([text]) => text.trim() === word) || [])[1];
  check(colour('PERFORM') && colour('PERFORM') !== colour('WS-COUNT'), 'PERFORM is coloured apart from a data name');
  check(colour('DIVISION') || colour('IDENTIFICATION DIVISION'), 'the division header has a token of its own');
  await page.screenshot({path: path.join(out, 'grammar.png')});

  // The sequence and identification areas of a numbered program are dimmed.
  check(await s.openFile('numbered.cbl'), 'numbered.cbl opens');
  await s.wait(1000);
  const tokens = await page.locator('.view-lines .view-line span span').evaluateAll(
      (spans) => spans.map((e) => [e.textContent.replace(/\u00a0/g, ' '), getComputedStyle(e).color]));
  const grey = 'rgb(133, 133, 133)';
  const of = (word) => tokens.filter(([text]) => text.trim() === word).map(([, c]) => c);
  check(of('000100').length === 1 && of('000100')[0] === grey, 'the sequence area is dimmed: ' + of('000100'));
  check(of('NUMBERED').length >= 8 && of('NUMBERED').every((c) => c === grey),
        'the identification area is dimmed: ' + of('NUMBERED'));
  check(of('DONE-PARA').length >= 1 && of('DONE-PARA').every((c) => c !== grey), 'the text area is not dimmed');
  await page.screenshot({path: path.join(out, 'numbered.png'), clip: {x: 0, y: 0, width: 1400, height: 400}});

  // A program that cannot be found: a clear message with "Show output".
  writeSettings({'vetaid.path': path.join(out, 'no-such-vetaid-cobol')});
  const note = page.locator('.notification-toast', {hasText: 'cannot find'}).first();
  check(await note.waitFor({timeout: 20000}).then(() => true, () => false),
        'a missing vetaid-cobol gives a message that names it');
  const show = note.getByRole('button', {name: 'Show output'});
  if (check(await show.count() === 1, 'the message offers "Show output"')) {
    await show.click();
    const shown = page.locator('.panel .monaco-editor .view-lines').first();
    check(await s.until(async () => (await shown.textContent()).replace(/\u00a0/g, ' ').includes('vetaid: cannot find')),
          '"Show output" shows the output of vetaid');
  }
  check(await s.until(async () => (await s.statusItem.locator('.codicon-error').count()) === 1),
        'the status bar item says the server is not running');
  check(await s.until(async () => serverPids().length === 0), 'no server runs: ' + serverPids());

  // A program that dies at once, every time it is started: after the
  // restarts the user is told, again with "Show output".
  const dying = path.join(out, 'dying-vetaid-cobol');
  fs.writeFileSync(dying, '#!/bin/sh\necho "dying-vetaid-cobol: gone" >&2\nexit 3\n', {mode: 0o755});
  check(await s.runCommand('Notifications: Clear All Notifications'), 'the notifications are cleared');
  writeSettings({'vetaid.path': dying});
  // The client library adds messages of its own: look in the notification
  // centre, where every message stays.
  check(await s.until(async () => (await s.statusItem.locator('.codicon-error').count()) === 1),
        'the status bar item says the dying server is not running');
  await s.wait(1000);
  check(await s.runCommand('Notifications: Show Notifications'), 'the notification centre opens');
  const died = page.locator('.notifications-center .notification-list-item', {hasText: /vetaid: vetaid-cobol --lsp (did not start|stopped five times)/}).first();
  if (!check(await died.waitFor({timeout: 10000}).then(() => true, () => false), 'a server that dies gives a message'))
    await page.screenshot({path: path.join(out, 'failure.png')});
  check(await died.getByRole('button', {name: 'Show output'}).count() === 1, 'that message offers "Show output"');
} catch (e) {
  check(false, 'the session in VS Code: ' + e.stack);
  await page.screenshot({path: path.join(out, 'failure.png')}).catch(() => {});
} finally {
  await s.close();
}
if (failures) console.log(failures + ' check(s) failed; screenshots and code-server.log in ' + out);
process.exit(failures ? 1 : 0);
