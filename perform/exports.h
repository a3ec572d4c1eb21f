// The exports of the PERFORM-range analysis's collection, analysis and
// result families: cdecl, undecorated names, 32-bit arguments. Procedure and
// perform numbers use their low 16 bits, unsigned. The perform graph's
// exports are declared in perform/graph.h.
#pragma once

#include <cstdint>

#include "perform/analysis.h"

extern "C" {

// Collection (perform/collect.cpp).
void init_pridx(uint32_t count) noexcept;
void init_goto_prfm_list() noexcept;
void start_sect(uint32_t proc, uint32_t reach) noexcept;
void start_para(uint32_t proc, uint32_t reach) noexcept;
void add_label(uint32_t proc, uint32_t reach) noexcept;
uint32_t end_para() noexcept;
uint32_t end_sect() noexcept;
uint32_t end_seg() noexcept;
void add_goto(uint32_t target) noexcept;
void add_perform(uint32_t start, uint32_t end) noexcept;
void flag_exitprog() noexcept;
uint32_t alter_start_proc(uint32_t proc) noexcept;
uint32_t alter_end_proc() noexcept;
uint32_t fini_goto_prfm_list(uint32_t extra) noexcept;
uint32_t prfm_map(uint32_t start, uint32_t end) noexcept;

// Analysis (perform/analysis.cpp).
uint32_t analyse_performs(void* table, uint32_t count, int32_t mode, uint16_t* exitCount) noexcept;

// Queries and teardown (perform/results.cpp).
uint32_t perform_set_is_empty() noexcept;
uint32_t perform_set_choose_one_deleting() noexcept;
void point_pfmset(vetaid::IndexSet** performSet, vetaid::PerformRange** rangeTable,
                  vetaid::ProcEntry** procTable) noexcept;
void get_perform_info(uint32_t range, void* area) noexcept;
void get_proct_info(uint32_t proc, void* area) noexcept;
uint32_t get_perform_count(uint32_t range) noexcept;
uint32_t get_perform_range(uint32_t range, uint32_t position) noexcept;
uint32_t get_perform_label(uint32_t range, uint32_t position) noexcept;
void perform_analysis_fini() noexcept;

}  // extern "C"
