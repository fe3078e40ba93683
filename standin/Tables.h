// Tables of operations laid out by position, as the caller indexes them. Every position that no
// operation claims holds a trap that notes "<object>:<slot>" in the ledger and answers E_NOTIMPL.
#pragma once

#include <array>
#include <initializer_list>
#include <utility>

#include <windows.h>

#include "standin/Ledger.h"

namespace standin {

constexpr int kTableSlots = 32;
using Table = std::array<void*, kTableSlots>;

struct Slot {
    int position;
    void* function;
};

template <typename Function> Slot At(int position, Function* function) {
    return {position, reinterpret_cast<void*>(function)};
}

template <Kind K, int Position> HRESULT STDMETHODCALLTYPE Trap(ComObject*) {
    TheLedger().Trap(K, Position);
    return E_NOTIMPL;
}

template <Kind K, int... Positions> Table TrapTable(std::integer_sequence<int, Positions...>) {
    return Table{{reinterpret_cast<void*>(&Trap<K, Positions>)...}};
}

// A table of traps with the given operations put in their positions.
template <Kind K> Table MakeTable(std::initializer_list<Slot> slots) {
    Table table = TrapTable<K>(std::make_integer_sequence<int, kTableSlots>());
    for (const Slot& slot : slots)
        table[slot.position] = slot.function;
    return table;
}

} // namespace standin
