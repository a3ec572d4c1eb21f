// The exports of the PERFORM-range analysis's collection, analysis and
// result families: cdecl, undecorated names, 32-bit arguments. Procedure and
// perform numbers use their low 16 bits, unsigned. The perform graph's
// exports are declared with the graph.
//
// Calls out of the compiler's order are harmless: a structure call before
// init_goto_prfm_list or after fini_goto_prfm_list, an end_para, end_sect,
// flag_exitprog or alter_end_proc with nothing current, and a procedure
// number not below the table's size are ignored; analyse_performs refuses
// what it cannot serve inside its tables; queries read absent records as
// zero. Memory exhaustion ends the process with a message on standard error
// and exit status 1.
#pragma once

#include <cstdint>

#include "perform/analysis.h"

extern "C" {

// --- collection (perform/collect.cpp) -------------------------------------

// Makes ProcTable for `count` procedures (0 in the low 16 bits counts as 1):
// all fields zero, lastProc NO_PROC, except that the last entry's lastProc
// is its own number. Does not touch the current section, paragraph or
// procedure, and does not release an earlier table.
void init_pridx(uint32_t count) noexcept;
// Makes the pending sets and the perform map; performCount becomes 512.
void init_goto_prfm_list() noexcept;
// Close the current procedure, empty the pending sets, mark the new one
// PF_TRICKLE_REACH when `reach` is non-zero and make it current.
void start_sect(uint32_t proc, uint32_t reach) noexcept;
void start_para(uint32_t proc, uint32_t reach) noexcept;
void add_label(uint32_t proc, uint32_t reach) noexcept;
// Give the open paragraph (section) the current procedure as lastProc and
// close it; 0xFFFF.
uint32_t end_para() noexcept;
uint32_t end_sect() noexcept;
// Closes the current procedure; nothing is open afterwards. 0xFFFF.
uint32_t end_seg() noexcept;
// Gathers a GO TO target of the current procedure.
void add_goto(uint32_t target) noexcept;
// Numbers the range start THRU end (if new) and gathers its number.
void add_perform(uint32_t start, uint32_t end) noexcept;
// Marks the current procedure PF_EXITPROG.
void flag_exitprog() noexcept;
// Starts gathering ALTER targets for an already closed procedure. 0.
uint32_t alter_start_proc(uint32_t proc) noexcept;
// Puts the gathered targets before the procedure's former ones. 0xFFFF.
uint32_t alter_end_proc() noexcept;
// Closes collection; returns performCount = extra + the numbered pairs (0
// when collection is not running).
uint32_t fini_goto_prfm_list(uint32_t extra) noexcept;
// The perform number of start THRU end, numbering it when new; 0xFFFFFFFF
// while there is no map.
uint32_t prfm_map(uint32_t start, uint32_t end) noexcept;

// --- analysis (perform/analysis.cpp) --------------------------------------

// Analyses the collected program from `count` entry-point records (212
// bytes each) in mode 0, 1 or 2 (any other acts as 1); writes performNo and
// isolated into the records and, in modes 1 and 2, the number of perform
// ends through `exitCount` (when not null). Returns 1 when a processed range
// shares a procedure with another, else 0. Refused, with result 0 and
// nothing written, unless collection is finished and not yet analysed,
// count is 1 to procCount, every startProc is below procCount and the
// perform count has room for the entry points' new numbers within 16 bits.
uint32_t analyse_performs(void* table, uint32_t count, int32_t mode, uint16_t* exitCount) noexcept;

// --- queries and teardown (perform/results.cpp) ---------------------------

// 1 when PerformSet has no member (or there are no results), else 0.
uint32_t perform_set_is_empty() noexcept;
// Removes and returns PerformSet's last member; 0xFFFF when it is empty.
uint32_t perform_set_choose_one_deleting() noexcept;
// Stores the addresses of PerformSet, RangeTable and ProcTable (null ones
// while absent); null arguments are skipped.
void point_pfmset(vetaid::IndexSet** performSet, vetaid::PerformRange** rangeTable,
                  vetaid::ProcEntry** procTable) noexcept;
// Copy record `range` of RangeTable (16 bytes) or `proc` of ProcTable (12
// bytes) into `area`; zeros for a number that names no record.
void get_perform_info(uint32_t range, void* area) noexcept;
void get_proct_info(uint32_t proc, void* area) noexcept;
// The count of a range's procList, and its item `position` (0xFFFF beyond
// the list); 0 for a range without list.
uint32_t get_perform_count(uint32_t range) noexcept;
uint32_t get_perform_range(uint32_t range, uint32_t position) noexcept;
// Label `position` of a mode-0 group leader's slice; 0 for any other record
// or a position beyond its members.
uint32_t get_perform_label(uint32_t range, uint32_t position) noexcept;
// Releases the collection, the map and the analysis results; the next
// program starts with init_pridx. Also releases a program that was never
// analysed or never finished. Repeating it is harmless.
void perform_analysis_fini() noexcept;

}  // extern "C"
