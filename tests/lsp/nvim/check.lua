-- Run by run.sh in a headless neovim with the COBOL file loaded: starts
-- vetaid-cobol --lsp with neovim's own LSP client, waits for the
-- diagnostics, asks for a definition and a hover, takes the suppression
-- code action and (when the build has the rule) the near-name quick fix
-- of an unknown procedure, writes what came back to
-- $VETAID_LSP_OUT and quits (exit status 1 when something never came).
local server = os.getenv('VETAID_LSP_SERVER')
local out = os.getenv('VETAID_LSP_OUT')
local lines = {}
local function say(s) table.insert(lines, s) end
local function finish(status)
  local f = assert(io.open(out, 'w'))
  f:write(table.concat(lines, '\n') .. '\n')
  f:close()
  vim.cmd(status == 0 and 'qall!' or 'cquit!')
end

local buf = vim.api.nvim_get_current_buf()
local client = vim.lsp.start_client({
  name = 'vetaid-cobol',
  cmd = { server, '--lsp' },
  root_dir = vim.fn.expand('%:p:h'),
  init_options = { copyDirs = { 'copy' } },
})
vim.lsp.buf_attach_client(buf, client)

if not vim.wait(30000, function() return #vim.diagnostic.get(buf) > 0 end, 20) then
  say('no diagnostics')
  return finish(1)
end
-- The errors and warnings, by place and rule (the wording is the report's).
for _, d in ipairs(vim.diagnostic.get(buf, { severity = { min = vim.diagnostic.severity.WARN } })) do
  local lsp = d.user_data and d.user_data.lsp or {}
  say(string.format('diagnostic %d:%d-%d %s [%s]', d.lnum + 1, d.col + 1, d.end_col + 1,
    vim.diagnostic.severity[d.severity], d.code or lsp.code or '?'))
end

local function ask(method, line, col)
  vim.api.nvim_win_set_cursor(0, { line, col })
  local answers = vim.lsp.buf_request_sync(buf, method, vim.lsp.util.make_position_params(), 20000)
  for _, a in pairs(answers or {}) do
    if a.result then return a.result end
  end
  say(method .. ': no answer')
  return nil
end

-- PERFORM CALC-A THRU CALC-EXIT: the THRU end.
local def = ask('textDocument/definition', 7, 34)
if def then
  if def[1] then def = def[1] end
  say(string.format('definition %s %d:%d', vim.fn.fnamemodify(vim.uri_to_fname(def.uri), ':t'),
    def.range.start.line + 1, def.range.start.character + 1))
end
-- PERFORM INIT-PARA.
local hover = ask('textDocument/hover', 6, 22)
if hover then
  say('hover:')
  for _, l in ipairs(vim.split(hover.contents.value, '\n')) do
    if l ~= '' then say('  ' .. l) end
  end
end

-- The diagnostics of `b` with the rule `code`.
local function with_code(b, code)
  local found = {}
  for _, d in ipairs(vim.diagnostic.get(b)) do
    local lsp = d.user_data and d.user_data.lsp or {}
    if (d.code or lsp.code) == code then table.insert(found, d) end
  end
  return found
end

-- Takes the code action of `b` on the line of the finding of rule `code`
-- that `pick` chooses (said as `label`, else by its title), then waits for the diagnostics that follow the
-- edit: says the action's title, the edited lines and whether the finding
-- is gone.
local function take_action(b, code, label, pick)
  local d = with_code(b, code)[1]
  if not d then
    say(code .. ': no such diagnostic')
    return false
  end
  local params = {
    textDocument = { uri = vim.uri_from_bufnr(b) },
    range = { start = { line = d.lnum, character = d.col }, ['end'] = { line = d.end_lnum or d.lnum, character = d.end_col } },
    context = { diagnostics = {} },
  }
  local answers = vim.lsp.buf_request_sync(b, 'textDocument/codeAction', params, 20000)
  local chosen
  for _, a in pairs(answers or {}) do
    for _, action in ipairs(a.result or {}) do
      if not chosen and pick(action) then chosen = action end
    end
  end
  if not chosen then
    say(code .. ': no code action')
    return false
  end
  say('action: ' .. (label or chosen.title))
  vim.lsp.util.apply_workspace_edit(chosen.edit, 'utf-16')
  for _, l in ipairs(vim.api.nvim_buf_get_lines(b, math.max(d.lnum - 1, 0), d.lnum + 1, false)) do
    say('  |' .. l)
  end
  local gone = vim.wait(30000, function() return #with_code(b, code) == 0 end, 20)
  say(code .. (gone and ' gone after the edit' or ' still there after the edit'))
  return gone
end

-- The suppression comment on the unreachable ORPHAN paragraph.
local suppressed = take_action(buf, 'unreachable-procedure', nil, function(a)
  return a.title == 'Suppress unreachable-procedure on this line'
end)

-- The near name for a misspelt PERFORM, when this build has the rule.
local renamed = true
if os.getenv('VETAID_RENAME') == '1' then
  vim.cmd('edit ' .. vim.fn.fnameescape(os.getenv('VETAID_LSP_FIXTURES') .. '/misspelt.cbl'))
  local other = vim.api.nvim_get_current_buf()
  vim.lsp.buf_attach_client(other, client)
  vim.wait(30000, function() return #with_code(other, 'unknown-procedure') > 0 end, 20)
  renamed = take_action(other, 'unknown-procedure', 'the preferred quick fix', function(a) return a.isPreferred end)
end
finish((def and hover and suppressed and renamed) and 0 or 1)
