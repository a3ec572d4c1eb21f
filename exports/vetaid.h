/* vetaid.h: the public interface of vetaid.dll.
 *
 * Everything a compiler-side client needs and nothing else: the exports, the
 * records the library hands across the boundary (read in place or copied
 * out), their flags and limits. Plain C (C99 with the common extension of
 * unnamed unions, C11, or C++). The records hold 4-byte addresses: the
 * library is 32-bit, and so is every client.
 *
 * Every export is cdecl and exported by its plain name. Procedure and
 * perform numbers travel in 32-bit words of which the low 16 bits count,
 * unsigned. All calls come from one thread.
 *
 * VETAID_EXPORTS(X) is the one list of the exports, in the order and
 * families of exports/vetaid.def: X(family, return type, name, (parameters))
 * per export, made of three parts (VETAID_TRACE_EXPORTS,
 * VETAID_PERFORM_EXPORTS, VETAID_BRIDGE_EXPORTS). This header declares the
 * exports from it; the replay tool binds, checks and calls them from it.
 */
#ifndef VETAID_H
#define VETAID_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VETAID_NOEXCEPT noexcept
#define VETAID_CONST(type, name, value) inline constexpr type name = value;
#else
#define VETAID_NOEXCEPT
#define VETAID_CONST(type, name, value) enum { name = value };
#endif

/* The records' unions have no names, as in C11 and C++. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define VETAID_UNION union
#elif defined(__GNUC__)
#define VETAID_UNION __extension__ union
#else
#error "vetaid.h needs unnamed unions (C11, C++ or GNU C99)"
#endif

#if defined(_WIN32)
#define VETAID_CALL __cdecl
#else
#define VETAID_CALL
#endif

/* --- limits and flags ------------------------------------------------------ */

/* The procedure number that means "no procedure". */
VETAID_CONST(uint16_t, NO_PROC, 0xFFFF)
/* Most procedures of one program: every number below NO_PROC. */
VETAID_CONST(uint32_t, VETAID_MAX_PROCS, 65535)
/* Most distinct PERFORM ranges (perform numbers 0 to 65,022) of one program. */
VETAID_CONST(uint32_t, VETAID_MAX_RANGES, 65023)

/* Flag bits of ProcEntry.flags. No other bit is ever set. */
VETAID_CONST(uint16_t, PF_EXITPROG, 0x0001)      /* contains an exit from the program */
VETAID_CONST(uint16_t, PF_PFMEND, 0x0002)        /* ends a PERFORM range */
VETAID_CONST(uint16_t, PF_PFMBEG, 0x0004)        /* begins a PERFORM range */
VETAID_CONST(uint16_t, PF_TRICKLE_OUT, 0x0008)   /* control falls through its end */
VETAID_CONST(uint16_t, PF_TRICKLE_IN, 0x0010)    /* control falls in from the one before */
VETAID_CONST(uint16_t, PF_REACHED, 0x0020)       /* lies in some PERFORM range */
VETAID_CONST(uint16_t, PF_GOTO_TARGET, 0x0080)   /* a reached GO TO can reach it */
VETAID_CONST(uint16_t, PF_TRICKLE_REACH, 0x0100) /* control may fall in from the one before */

/* --- records of the PERFORM-range analysis ------------------------------------ */

/* IndexList: a frozen set of 16-bit numbers (native byte order).
 *   OFFSET  WIDTH      MEANING
 *   0       2          count: number of items
 *   2       2 x count  the items, no duplicates
 * A null list address reads as an empty list. */
typedef struct IndexList {
  uint16_t count;
  uint16_t items[];
} IndexList;

/* IndexSet: a sparse set of 16-bit numbers, read in place (point_pfmset).
 *   OFFSET  WIDTH  MEANING
 *   0       4      pos: address of `capacity` 16-bit words, indexed by value
 *   4       4      items: address of `capacity` 16-bit words; the members are
 *                  items[0] .. items[size - 1]
 *   8       4      cursor: address within items (iteration state)
 *   12      2      size: number of members
 *   14      2      capacity: slots in both arrays; every value is below it */
typedef struct IndexSet {
  uint16_t* pos;
  uint16_t* items;
  uint16_t* cursor;
  uint16_t size;
  uint16_t capacity;
} IndexSet;

/* ProcEntry: one procedure (section, paragraph or label) of ProcTable.
 *   OFFSET  WIDTH  MEANING
 *   0       4      collection: gotoList, the IndexList of GO TO targets (0
 *                  until the procedure is closed); after the analysis:
 *                  labelNo, unsigned 32-bit
 *   4       4      performList: the IndexList of perform numbers performed
 *                  from here (0 until the procedure is closed)
 *   8       2      collection: lastProc, the last procedure of a paragraph or
 *                  section, else NO_PROC; after the analysis: exitNo
 *   10      2      flags: PF_* bits */
typedef struct ProcEntry {
  VETAID_UNION {
    IndexList* gotoList; /* during collection */
    uint32_t labelNo;    /* after the analysis */
  };
  IndexList* performList;
  VETAID_UNION {
    uint16_t lastProc; /* during collection */
    uint16_t exitNo;   /* after the analysis */
  };
  uint16_t flags;
} ProcEntry;

/* PerformRange: one perform number's range in RangeTable.
 *   OFFSET  WIDTH  MEANING
 *   0       4      procList: the IndexList of its procedures, or 0
 *   4       4      labels: a label number, or (mode-0 group leader) the
 *                  address of its slice of labels (get_perform_label)
 *   8       2      rangeNo: the range (group leader) the perform belongs to
 *   10      2      memberCount: number of performs in a group
 *   12      2      start_idx: slot of the perform's start label in its group
 *   14      2      end_idx: number of the perform's end within its group */
typedef struct PerformRange {
  IndexList* procList;
  VETAID_UNION {
    uint32_t labels;            /* a label number */
    const uint32_t* labelSlice; /* a group leader's slice of labels */
  };
  uint16_t rangeNo;
  uint16_t memberCount;
  uint16_t start_idx;
  uint16_t end_idx;
} PerformRange;

/* The compiler's entry-point record: ENTRY_RECORD_SIZE bytes, back to back
 * in an array, of which the library touches only these (native byte order,
 * no alignment promised):
 *   OFFSET  WIDTH  MEANING
 *   202     2      startProc (read): procedure where the entry point starts
 *   204     2      performNo (written): perform number of its range
 *   209     1      isolated (written): mode 0, 1 when the range shares no
 *                  procedure with another range; else 0 */
VETAID_CONST(size_t, ENTRY_RECORD_SIZE, 212)
VETAID_CONST(size_t, ENTRY_START_PROC, 202)
VETAID_CONST(size_t, ENTRY_PERFORM_NO, 204)
VETAID_CONST(size_t, ENTRY_ISOLATED, 209)

/* --- records of the perform graph --------------------------------------------- */

/* GraphEdge: an edge, on two circular doubly linked lists. A node's head
 * record starts with the same six fields.
 *   OFFSET  WIDTH  MEANING
 *   0       4      out_next: next edge in the source's out-list (or its head)
 *   4       4      out_prev: previous edge in the source's out-list
 *   8       4      in_next: next edge in the target's in-list (or its head)
 *   12      4      in_prev: previous edge in the target's in-list
 *   16      4      from: source node number
 *   20      4      to: target node number
 * A boundary edge of a merged component stays linked only in the member
 * node's list; the two links of its other list are null. */
typedef struct GraphEdge {
  struct GraphEdge* out_next;
  struct GraphEdge* out_prev;
  struct GraphEdge* in_next;
  struct GraphEdge* in_prev;
  uint32_t from;
  uint32_t to;
} GraphEdge;

/* GraphNode: the head of a node's two lists, then its place in a component.
 *   OFFSET  WIDTH  MEANING
 *   0       24     head: out-list and in-list heads; from = to = the number
 *   24      4      owner: the component node it was merged into, or null
 *   28      4      next_member: next node of the owner's member chain, or null
 *   32      4      first_member: a component node's first member; else null */
typedef struct GraphNode {
  GraphEdge head;
  struct GraphNode* owner;
  struct GraphNode* next_member;
  struct GraphNode* first_member;
} GraphNode;

/* PerformGraph: the graph create_perform_graph makes.
 *   OFFSET  WIDTH  MEANING
 *   0       4      max_node: highest node number made valid so far
 *   4       4      capacity: slots in `nodes`
 *   8       4      nodes: `capacity` node addresses, null where none exists
 *   12      4      alloc: storage for the graph, node and edge records
 *   16      4      release: returns that storage
 * Node n is nodes[n] when n <= max_node and n < capacity. */
typedef struct PerformGraph {
  uint32_t max_node;
  uint32_t capacity;
  GraphNode** nodes;
  void* (*alloc)(size_t size) VETAID_NOEXCEPT;
  void (*release)(void* block) VETAID_NOEXCEPT;
} PerformGraph;

/* NodeIterator: an iterator over node numbers. Call has_next and next
 * through the record until has_next gives 0, then release, which frees it.
 *   OFFSET  WIDTH  MEANING
 *   0       4      has_next
 *   4       4      next
 *   8       4      release
 *   12     ...     the iterator's own state */
typedef struct NodeIterator {
  int (*has_next)(struct NodeIterator* it) VETAID_NOEXCEPT;
  uint32_t (*next)(struct NodeIterator* it) VETAID_NOEXCEPT;
  void (*release)(struct NodeIterator* it) VETAID_NOEXCEPT;
} NodeIterator;

/* --- records of the trace channel and the .NET bridge ------------------------- */

/* TraceEvent: what the channel hands to the trace library's emit entry
 * (entry 13 of GET_ZEV_FUNCS's table). Every event carries one item.
 *   OFFSET  WIDTH  MEANING
 *   0       4      zero: 0
 *   4       4      flags: the threshold AND 0x1000
 *   8       4      eventId: the caller's event number (0)
 *   12      4      level: the threshold without 0x1000
 *   16      4      itemCount: 1
 *   20      4      itemLengths: -> byte length of the text, no terminator
 *   24      4      itemTypes: -> 1 (text)
 *   28      4      itemData: -> the zero-terminated ANSI text */
typedef struct TraceEvent {
  uint32_t zero;
  uint32_t flags;
  uint32_t eventId;
  uint32_t level;
  uint32_t itemCount;
  const uint32_t* itemLengths;
  const uint32_t* itemTypes;
  const char* const* itemData;
} TraceEvent;

/* ConstantRecord: argument 11 of NET_addPropertyOrMethod.
 *   OFFSET  WIDTH  MEANING
 *   0       4      word 0; System.Single: the float value; System.String:
 *                  the text's length in bytes
 *   4       4      word 1; System.String: the text starts here and runs on
 *                  past the record
 *   0       8      System.Double: the double value */
typedef struct ConstantRecord {
  int32_t word0;
  int32_t word1;
} ConstantRecord;

/* ConstantValue: the buffer NET_getConstant fills, by the constant's kind.
 *   OFFSET  WIDTH  MEANING
 *   0       8      all kinds: cleared before the call; found: the 64-bit
 *                  integer (low half first)
 *   0       4      kind 1: the single float (offsets 4 to 7 keep the
 *                  integer's high half)
 *   0       8      kind 2: the double float
 *   0       4      kind 3: text length n
 *   4       n      kind 3: the text, no terminator (runs on past offset 7) */
typedef struct ConstantValue {
  int32_t low;
  int32_t high;
} ConstantValue;

/* Texts of the bridge are COBOL items: bytes in the ANSI code page with a
 * separate signed 32-bit length word, no terminator. A SignatureBuffer (the
 * `void* signature` arguments) packs a list of type names:
 *   OFFSET  WIDTH  MEANING
 *   0       4      count of entries; -1 on input: an undefined number
 *   4       4      length L of entry 1; -1: the previous entry's name again
 *   8       L      text of entry 1; absent when L = -1
 *   8+L     4      length of entry 2, and so on
 * The export list of VA_GET_EXPORTS (n names):
 *   OFFSET       WIDTH               MEANING
 *   0            4 x n               address of each name below
 *   4 x n        4                   0, the end of the list
 *   4 x (n + 1)  sum of (length + 1) the names with their NUL bytes */

/* --- the exports ---------------------------------------------------------------- */

/* Families: trace, collect, analysis, results, graph, net_lifecycle,
 * net_classdef, net_queries, net_members, res, tools. One line of contract
 * per export; calls out of the compiler's order are ignored or refused, and
 * exhausted memory in the analysis ends the process with a message on
 * standard error and exit status 1. */
#define VETAID_EXPORTS(X) VETAID_TRACE_EXPORTS(X) VETAID_PERFORM_EXPORTS(X) VETAID_BRIDGE_EXPORTS(X)

/* The library's entry and trace channel. */
#define VETAID_TRACE_EXPORTS(X)                                                                         \
  /* Connects the trace channel to zevlib.dll: 0 without it, else the registration's or level */      \
  /* query's result. */                                                                               \
  X(trace, int32_t, vetaid, (void))

/* The PERFORM-range analysis: collection, analysis, results, perform graph. */
#define VETAID_PERFORM_EXPORTS(X)                                                                       \
  /* Makes ProcTable for `count` procedures (low 16 bits; 0 counts as 1). */                          \
  X(collect, void, init_pridx, (uint32_t count))                                                      \
  /* Makes the pending sets and the perform map; collection starts. */                                \
  X(collect, void, init_goto_prfm_list, (void))                                                       \
  /* Closes the current procedure and opens a section, paragraph or label; reach != 0: control */     \
  /* may fall into it. */                                                                             \
  X(collect, void, start_sect, (uint32_t proc, uint32_t reach))                                       \
  X(collect, void, start_para, (uint32_t proc, uint32_t reach))                                       \
  X(collect, void, add_label, (uint32_t proc, uint32_t reach))                                        \
  /* Closes the open paragraph (section), giving it the current procedure as its last; 0xFFFF. */     \
  X(collect, uint32_t, end_para, (void))                                                              \
  X(collect, uint32_t, end_sect, (void))                                                              \
  /* Closes the current procedure; nothing is open afterwards. 0xFFFF. */                             \
  X(collect, uint32_t, end_seg, (void))                                                               \
  /* A GO TO target of the current procedure. */                                                      \
  X(collect, void, add_goto, (uint32_t target))                                                       \
  /* A PERFORM start THRU end from the current procedure; numbers the range when new. */              \
  X(collect, void, add_perform, (uint32_t start, uint32_t end))                                       \
  /* Starts gathering ALTER targets of an already closed procedure. 0. */                             \
  X(collect, uint32_t, alter_start_proc, (uint32_t proc))                                             \
  /* Puts the gathered targets before the procedure's former ones. 0xFFFF. */                         \
  X(collect, uint32_t, alter_end_proc, (void))                                                        \
  /* The current procedure contains an exit from the program. */                                      \
  X(collect, void, flag_exitprog, (void))                                                             \
  /* Ends collection; the perform count: `extra` + the ranges numbered (0 when not collecting). */    \
  X(collect, uint32_t, fini_goto_prfm_list, (uint32_t extra))                                         \
  /* The perform number of start THRU end, numbering it when new; 0xFFFFFFFF without a map. */        \
  X(collect, uint32_t, prfm_map, (uint32_t start, uint32_t end))                                      \
  /* Analyses from `count` entry-point records in mode 0, 1 or 2 (other: 1); writes performNo, */     \
  /* isolated and (modes 1, 2) *exitCount. 1 when ranges overlap, else 0; 0 when refused. */          \
  X(analysis, uint32_t, analyse_performs, (void* table, uint32_t count, int32_t mode, uint16_t* exitCount)) \
  /* 1 when PerformSet has no member (or there are no results), else 0. */                           \
  X(results, uint32_t, perform_set_is_empty, (void))                                                  \
  /* Removes and returns PerformSet's last member; 0xFFFF when empty. */                              \
  X(results, uint32_t, perform_set_choose_one_deleting, (void))                                       \
  /* The addresses of PerformSet, RangeTable and ProcTable (null while absent; null args skipped). */ \
  X(results, void, point_pfmset, (IndexSet** performSet, PerformRange** rangeTable, ProcEntry** procTable)) \
  /* Copies PerformRange `range` (16 bytes) into `area`; zeros for no such record. */                 \
  X(results, void, get_perform_info, (uint32_t range, void* area))                                    \
  /* Copies ProcEntry `proc` (12 bytes) into `area`; zeros for no such record. */                     \
  X(results, void, get_proct_info, (uint32_t proc, void* area))                                       \
  /* The count of a range's procList; 0 without one. */                                               \
  X(results, uint32_t, get_perform_count, (uint32_t range))                                           \
  /* Item `position` of a range's procList; 0xFFFF beyond it, 0 without a list. */                    \
  X(results, uint32_t, get_perform_range, (uint32_t range, uint32_t position))                        \
  /* Label `position` of a mode-0 group leader; 0 otherwise. */                                       \
  X(results, uint32_t, get_perform_label, (uint32_t range, uint32_t position))                        \
  /* Releases collection, map and results; the next program starts with init_pridx. */                \
  X(results, void, perform_analysis_fini, (void))                                                     \
  /* The graph of which range performs which (empty without results). */                             \
  X(graph, PerformGraph*, create_perform_graph, (void))                                               \
  /* Adds the entry node RangeCount with an edge to each record's range; returns RangeCount. */       \
  X(graph, uint32_t, add_entry_points, (PerformGraph* graph, const void* records, uint32_t count))    \
  /* max_node + 1: the size of set_goback_pfm_info's buffer; 0 for a null graph. */                   \
  X(graph, uint32_t, get_graph_size, (const PerformGraph* graph))                                     \
  /* Releases the graph; null is ignored. */                                                          \
  X(graph, void, dispose_graph, (PerformGraph* graph))                                                \
  /* Merges every reachable cycle of ranges into a component node. */                                 \
  X(graph, void, resolve_recursive, (PerformGraph* graph, uint32_t start))                            \
  /* buf[node] = 1 when performing a node reachable from `start` can end the program, else 0. */      \
  X(graph, void, set_goback_pfm_info, (PerformGraph* graph, uint32_t start, unsigned char* buf))

/* The two bridges and the utilities. */
#define VETAID_BRIDGE_EXPORTS(X)                                                                        \
  /* Enters an apartment and creates the TypeInfoHelper component; its HRESULT. */                    \
  X(net_lifecycle, int32_t, NET_initialize, (void))                                                   \
  /* Releases the component and leaves the apartment. */                                              \
  X(net_lifecycle, void, NET_terminate, (void))                                                       \
  X(net_lifecycle, void, NET_shutDown, (void))                                                        \
  /* Uses the caller's ITypeInfoHelper (one reference taken) instead of creating one. */              \
  X(net_lifecycle, int32_t, NET_Attach, (void* helper))                                               \
  /* Lets go of an attached component. */                                                             \
  X(net_lifecycle, int32_t, NET_Detach, (void))                                                       \
  /* The component's InitInstances return code. */                                                    \
  X(net_lifecycle, int32_t, NET_InitInstances, (void))                                                \
  /* Does nothing. */                                                                                 \
  X(net_lifecycle, void, NETHELP2, (void))                                                            \
  /* Class definition: each forwards its items to the component; its return code, 0 without one. */ \
  X(net_classdef, int32_t, NET_addUsing, (const int32_t* length, const char* text))                   \
  X(net_classdef, int32_t, NET_setNamespace, (const int32_t* length, const char* text))               \
  X(net_classdef, int32_t, NET_setSourceFile, (int32_t length, const char* file))                     \
  X(net_classdef, int32_t, NET_addInterface, (const int32_t* length, const char* text))               \
  X(net_classdef, int32_t, NET_isInterface, (const int32_t* length, const char* text))                \
  X(net_classdef, int32_t, NET_addClass,                                                              \
    (const int32_t* nameLength, const char* name, const int32_t* value1, const int32_t* value2,       \
     const int32_t* value3, const int32_t* secondLength, const char* second))                         \
  X(net_classdef, int32_t, NET_addInherits, (const int32_t* length, const char* className))           \
  X(net_classdef, int32_t, NET_restartClassInherits,                                                  \
    (const int32_t* length, const char* className, const int32_t* value))                             \
  X(net_classdef, int32_t, NET_endClass, (void))                                                      \
  X(net_classdef, int32_t, NET_tidyClasses, (void))                                                   \
  X(net_classdef, int32_t, NET_initGenericParams, (const int32_t* value))                             \
  X(net_classdef, int32_t, NET_implementsInterface, (int32_t token))                                  \
  X(net_classdef, int32_t, NET_setUnderlyingType, (const void* unused1, const void* unused2, const int32_t* value)) \
  X(net_classdef, int32_t, NET_defaultConstructor, (void))                                            \
  X(net_classdef, int32_t, NET_setData, (int32_t value1, int32_t value2))                             \
  X(net_classdef, int32_t, NET_getData, (int32_t value1, int32_t value2))                             \
  X(net_classdef, int32_t, NET_getInherits, (int32_t* lengthOut, char* buffer))                       \
  X(net_classdef, int32_t, NET_addConstraint,                                                         \
    (int32_t value1, int32_t value2, int32_t value3, int32_t length, const char* text))               \
  X(net_classdef, int32_t, NET_xmldoc, (int32_t length1, const char* text1, int32_t length2, const char* text2)) \
  X(net_classdef, int32_t, NET_addPropertyOrMethod,                                                   \
    (const int32_t* kind, const int32_t* classLength, const char* className, const int32_t* nameLength, \
     const char* name, const void* unused6, const void* unused7, int32_t value8, const int32_t* value9, \
     const int32_t* value10, const ConstantRecord* constant, const int32_t* returnTypeLength,          \
     const char* returnType, const void* signature1, const void* signature2,                          \
     const int32_t* fourthLength, const char* fourth))                                                \
  /* Type queries: out texts are written back with their length words (no bound but the */           \
  /* version's 260 bytes and the token's 8). */                                                       \
  X(net_queries, int32_t, NET_isClass,                                                                \
    (int32_t* nameLength, char* name, int32_t* info, int32_t* flags, int32_t* genericCount,           \
     int32_t* detailLength, char* detail))                                                            \
  X(net_queries, int32_t, NET_isEnum, (const int32_t* nameLength, const char* name, int32_t* genericCount)) \
  X(net_queries, int32_t, NET_isIterator, (int32_t* nameLength, char* name, int32_t* detailLength, char* detail)) \
  X(net_queries, int32_t, NET_isConforming,                                                           \
    (const int32_t* firstLength, const char* first, const int32_t* secondLength, const char* second)) \
  X(net_queries, int32_t, NET_getAssemblyQualified,                                                   \
    (const int32_t* classLength, const char* className, int32_t* info, int32_t* flags,                \
     int32_t* genericCount, int32_t* qualifiedLength, char* qualified))                               \
  X(net_queries, int32_t, NET_ClassId, (const int32_t* classLength, const char* className, int32_t value1, int32_t value2)) \
  X(net_queries, int32_t, NET_AttributeData,                                                          \
    (const int32_t* classLength, const char* className, int32_t value1, int32_t value2, int32_t value3)) \
  X(net_queries, int32_t, NET_chkClassInherits,                                                       \
    (const int32_t* classLength, const char* className, const int32_t* value1, int32_t value2,        \
     int32_t value3, void* signature))                                                                \
  X(net_queries, int32_t, NET_getImplements, (void* signature, int32_t* word))                        \
  X(net_queries, int32_t, NET_getNames, (void* signature))                                            \
  X(net_queries, int32_t, NET_loadAssemblies, (uint32_t count, const char* packedNames, void* signature)) \
  X(net_queries, int32_t, NET_getVersion,                                                             \
    (const char* assembly, int32_t value1, int32_t value2, int32_t value3, int32_t value4, char* version)) \
  X(net_queries, int32_t, NET_getPublicKeyToken, (const char* assembly, uint8_t* token))              \
  /* Member resolution. */                                                                            \
  X(net_members, int32_t, NET_findBestMethod,                                                         \
    (int32_t selector, int32_t* classLength, char* className, int32_t* methodLength, char* method,    \
     int32_t* result1Length, char* result1, int32_t value, int32_t* flags, int32_t* result2Length,    \
     char* result2, int32_t* result3Length, char* result3, void* signature, int32_t* signatureSize,   \
     void* generics, int32_t* genericsSize))                                                          \
  X(net_members, int32_t, NET_findConversion,                                                         \
    (const int32_t* classLength, const char* className, const int32_t* methodLength,                  \
     const char* method, int32_t* result1Length, char* result1, int32_t value, int32_t unused8,       \
     int32_t* result3Length, char* result3, int32_t* result2Length, char* result2))                   \
  X(net_members, int32_t, NET_getConstant,                                                            \
    (const int32_t* classLength, const char* className, const int32_t* propertyLength,                \
     const char* property, ConstantValue* value))                                                     \
  /* Resource writer: NUL-terminated ANSI texts; every call but RES_Initialize does nothing */        \
  /* while no component is held. */                                                                  \
  X(res, void, RES_Initialize, (const char* text))                                                    \
  X(res, void, RES_WriteIconFile, (const char* text))                                                 \
  X(res, void, RES_AddVersionEntry, (const char* first, const char* second))                          \
  /* The HRESULT of WriteVersionInfo; 0 without a component. */                                       \
  X(res, int32_t, RES_WriteVersionInfo, (int32_t value))                                              \
  X(res, void, RES_NoWin32Manifest, (void))                                                           \
  X(res, void, RES_SetManifestFile, (const char* text))                                               \
  X(res, void, RES_Terminate, (void))                                                                 \
  /* Runs the command line of `length` bytes and waits; its exit code, -1 when it cannot. */         \
  X(tools, int32_t, VA_EXEC_PROGRAM, (const char* text, uint32_t length))                             \
  /* The temporary directory, ending in a backslash, as a BSTR the caller frees; null on failure. */  \
  X(tools, wchar_t*, VA_TEMP_DIR, (void))                                                             \
  /* The export list of library `name`, held until the next call; null on failure. */                 \
  X(tools, void*, VA_GET_EXPORTS, (const char* name))                                                 \
  /* Releases the held export list. */                                                                \
  X(tools, void, VA_FREE_EXPORTS, (void))                                                             \
  /* The path of ilasm.exe into the text item of *length bytes; -1 when not found. */                 \
  X(tools, int32_t, VA_FIND_ILASM, (char* text, uint32_t* length))                                    \
  /* VA_FIND_ILASM for which 0, else peverify.exe. */                                                 \
  X(tools, int32_t, VA_FIND_PROGRAM, (char* text, uint32_t* length, int32_t which))

#ifdef __cplusplus
extern "C" {
#endif

/* The declarations, family by family. In C++ the export `vetaid` is
 * declared in namespace vetaid, where the library's own code lives: a
 * function and a namespace cannot share a name in one scope. */
#ifdef __cplusplus
#define VETAID_IN_trace(declaration) namespace vetaid { declaration }
#else
#define VETAID_IN_trace(declaration) declaration
#endif
#define VETAID_IN_collect(declaration) declaration
#define VETAID_IN_analysis(declaration) declaration
#define VETAID_IN_results(declaration) declaration
#define VETAID_IN_graph(declaration) declaration
#define VETAID_IN_net_lifecycle(declaration) declaration
#define VETAID_IN_net_classdef(declaration) declaration
#define VETAID_IN_net_queries(declaration) declaration
#define VETAID_IN_net_members(declaration) declaration
#define VETAID_IN_res(declaration) declaration
#define VETAID_IN_tools(declaration) declaration
#define VETAID_DECLARE_EXPORT(family, ret, name, params) \
  VETAID_IN_##family(ret VETAID_CALL name params VETAID_NOEXCEPT;)
VETAID_EXPORTS(VETAID_DECLARE_EXPORT)
#undef VETAID_DECLARE_EXPORT

#ifdef __cplusplus
}
#endif

#endif /* VETAID_H */
