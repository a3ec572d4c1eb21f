/* A compiler-side client built from the installed tree alone: vetaid.h and
 * the import library vetaid.lib. It analyses a two-paragraph program
 * (paragraph 0 performs paragraph 1, then the program ends), asks the trace
 * channel and the utilities a question each, and checks the DLL's version
 * resource against the version it is given.
 *   client VERSION */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "vetaid.h"

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    printf("FAIL: %s\n", what);
    ++failures;
  }
}

static void check_version(const char* expected) {
  char path[MAX_PATH];
  HMODULE dll = GetModuleHandleA("vetaid.dll");
  DWORD size;
  static char data[4096];
  char* text = NULL;
  UINT length = 0;
  check(dll != NULL && GetModuleFileNameA(dll, path, sizeof path) > 0, "vetaid.dll is loaded");
  size = GetFileVersionInfoSizeA(path, NULL);
  check(size > 0 && size <= sizeof data && GetFileVersionInfoA(path, 0, sizeof data, data), "version resource");
  if (VerQueryValueA(data, "\\StringFileInfo\\040904B0\\ProductVersion", (void**)&text, &length) && text) {
    check(strcmp(text, expected) == 0, "ProductVersion is the project's version");
  } else {
    check(0, "ProductVersion present");
  }
}

int main(int argc, char** argv) {
  unsigned char entry[ENTRY_RECORD_SIZE];
  uint16_t zero = 0, exits = 0;
  ProcEntry proc;
  PerformRange range;
  PerformGraph* graph;
  wchar_t* temp;

  init_pridx(3);
  init_goto_prfm_list();
  start_para(0, 0);
  add_perform(1, 1);
  flag_exitprog();
  end_para();
  start_para(1, 0);
  end_para();
  start_para(2, 0);
  end_para();
  end_seg();
  check(fini_goto_prfm_list(1) == 2, "perform count: the one range and the entry point's");
  memset(entry, 0, sizeof entry);
  memcpy(entry + ENTRY_START_PROC, &zero, 2);
  check(analyse_performs(entry, 1, 0, &exits) == 0, "no overlapping ranges");
  get_proct_info(1, &proc);
  check((proc.flags & PF_PFMBEG) && (proc.flags & PF_REACHED), "paragraph 1 begins a range and is reached");
  check(prfm_map(1, 1) == 0, "PERFORM 1 is perform number 0");
  get_perform_info(0, &range);
  check(range.procList != NULL && range.procList->count == 1 && range.procList->items[0] == 1,
        "range 0 holds paragraph 1");
  graph = create_perform_graph();
  check(add_entry_points(graph, entry, 1) == 2 && get_graph_size(graph) == 3, "graph with its entry node");
  dispose_graph(graph);
  perform_analysis_fini();

  check(vetaid() == 0, "the trace channel connects to the installed zevlib.dll");
  temp = VA_TEMP_DIR();
  check(temp != NULL && wcslen(temp) > 0 && temp[wcslen(temp) - 1] == L'\\', "temporary directory");
  SysFreeString(temp);

  if (argc > 1) check_version(argv[1]);
  if (failures == 0) printf("client: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
