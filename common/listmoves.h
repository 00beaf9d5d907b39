// Moving the entries of an ordered list, as the definition lists' add, move and drag commands
// do: insert at a drop target, one place up or down, and a drag within one list carried out as
// single moves (each saved by the caller). Plain C++, header only.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace ovc {

// Inserts "item" before entry "at" (appended when "at" is negative or past the end); returns
// the new entry's index.
template <class T>
int insertAt(std::vector<T>& v, T item, int at)
{
    if (at < 0 || size_t(at) > v.size())
        at = int(v.size());
    v.insert(v.begin() + at, std::move(item));
    return at;
}

// Swaps entry "index" with its upper neighbour; returns the entry's new index, or -1 (nothing
// changed) when it is the first or there is no such entry.
template <class T>
int moveUp(std::vector<T>& v, int index)
{
    if (index <= 0 || size_t(index) >= v.size())
        return -1;
    std::swap(v[size_t(index)], v[size_t(index) - 1]);
    return index - 1;
}

// Swaps entry "index" with its lower neighbour; returns the new index, or -1 when it is the
// last or there is no such entry.
template <class T>
int moveDown(std::vector<T>& v, int index)
{
    if (index < 0 || size_t(index) + 1 >= v.size())
        return -1;
    std::swap(v[size_t(index)], v[size_t(index) + 1]);
    return index + 1;
}

// A drag within one list of "count" entries: single moves of the entry at "selected" towards
// "dropTarget" through "up" and "down" (each answers the entry's new index or -1, and saves),
// so a move over k places is k single moves. Returns the entry's final index; "selected" when
// nothing moved (no drop target, or either index out of range).
inline int reorder(int count, int selected, int dropTarget, const std::function<int(int)>& up,
                   const std::function<int(int)>& down)
{
    if (dropTarget < 0 || selected < 0 || selected >= count || dropTarget >= count)
        return selected;
    int at = selected;
    while (at != dropTarget) {
        const int next = at < dropTarget ? down(at) : up(at);
        if (next < 0)
            break;
        at = next;
    }
    return at;
}

} // namespace ovc
