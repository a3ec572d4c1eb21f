// Opening a program of 10,000 lines in VS Code (code-server, headless
// Chromium): the time from the click in the explorer to the first of its
// findings listed in the Problems panel, over ROUNDS openings (the file is
// closed in between, which clears its findings).
//
//   node open_bench.mjs REPO VETAID_COBOL VSIX OUT_DIR CODE_SERVER_DIR [ROUNDS]
import fs from 'node:fs';
import path from 'node:path';
import {openSession, Unavailable} from '../../tests/vscode/session.mjs';

const [repo, server, vsix, out, codeServerDir] = process.argv.slice(2, 7).map((a) => path.resolve(a));
const rounds = Number(process.argv[7] || 10);

// Paragraph pairs P-n / P-n-X, each pair a PERFORM THRU range that performs
// the next one; the last performs the first, so every range is recursive.
function program(lines) {
  let t = ['       IDENTIFICATION DIVISION.', '       PROGRAM-ID. BIG.', '       DATA DIVISION.',
           '       WORKING-STORAGE SECTION.', '       01 WS-A PIC 9(4).', '       PROCEDURE DIVISION.',
           '       MAIN-PARA.', '           PERFORM P-0 THRU P-0-X', '           STOP RUN.'];
  const pairs = Math.floor((lines - t.length) / 7);
  for (let i = 0; i < pairs; ++i) {
    const next = (i + 1) % pairs;
    t.push(`       P-${i}.`, `           MOVE ${i % 1000} TO WS-A`,
           `           IF WS-A > 5 PERFORM P-${next} THRU P-${next}-X END-IF`, `           DISPLAY "P-${i}"`,
           `           IF WS-A = 0 GO TO P-${i}-X END-IF.`, `       P-${i}-X.`, '           EXIT.');
  }
  return t.join('\n') + '\n';
}

const ws = path.join(out, 'workspace');
fs.rmSync(ws, {recursive: true, force: true});
fs.mkdirSync(ws, {recursive: true});
const text = program(10000);
fs.writeFileSync(path.join(ws, 'big.cbl'), text);

let s;
try {
  s = await openSession({repo, server, vsix, out, codeServerDir, workspace: ws});
} catch (e) {
  console.log((e instanceof Unavailable ? 'skipped: ' : 'failed: ') + e.message);
  process.exit(e instanceof Unavailable ? 0 : 1);
}
const page = s.page;
const times = [];
try {
  await page.keyboard.press('Control+Shift+M');
  // The server runs before the first opening: the extension starts with the workspace.
  if (!(await s.until(async () => (await s.statusItem.locator('.codicon-check').count()) === 1, 30000)))
    throw new Error('the server did not start');
  for (let i = 0; i < rounds; ++i) {
    const row = page.locator('.explorer-folders-view .monaco-list-row', {hasText: 'big.cbl'}).first();
    const t0 = performance.now();
    await row.click();
    await page.waitForFunction(() => document.querySelector('.markers-panel .marker-code'), null,
                               {polling: 'raf', timeout: 60000});
    times.push(performance.now() - t0);
    if (i === 0) await page.screenshot({path: path.join(out, 'big.png')});
    await page.keyboard.press('Control+W');
    await page.waitForFunction(() => !document.querySelector('.markers-panel .marker-code'), null,
                               {polling: 'raf', timeout: 60000});
  }
} finally {
  await s.close();
}
const sorted = [...times].sort((a, b) => a - b);
const ms = (x) => Math.round(x) + ' ms';
console.log(`program: ${text.split('\n').length - 1} lines, ${text.length} bytes`);
console.log(`open to findings listed: first ${ms(times[0])}, median ${ms(sorted[sorted.length >> 1])}, ` +
            `max ${ms(sorted[sorted.length - 1])} (${rounds} openings)`);
