// A map of decoders by sender with a fixed room: anyone nearby can make up
// sender addresses, so the sender heard least recently leaves first.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace SmartLink {

template <class T>
class CSenderMap {
public:
    static constexpr size_t kDefaultRoom = 64;

    explicit CSenderMap(size_t room = kDefaultRoom) : m_room(room == 0 ? 1 : room) {}

    // The sender's decoder, now the most recently heard; null when none.
    T* Find(const std::string& key) {
        auto it = m_index.find(key);
        if (it == m_index.end()) return nullptr;
        m_order.splice(m_order.begin(), m_order, it->second);
        return it->second->second.get();
    }

    // Adds (or replaces) the sender's decoder, dropping the least recently
    // heard sender when the map is full.
    T* Insert(const std::string& key, std::unique_ptr<T> value) {
        auto it = m_index.find(key);
        if (it != m_index.end()) {
            m_order.erase(it->second);
            m_index.erase(it);
        }
        while (m_order.size() >= m_room) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
        m_order.emplace_front(key, std::move(value));
        m_index[key] = m_order.begin();
        return m_order.front().second.get();
    }

    // Most recently heard first.
    template <class F>
    void ForEach(F&& f) {
        for (auto& entry : m_order) f(entry.first, *entry.second);
    }

    size_t Size() const { return m_order.size(); }
    void Clear() {
        m_index.clear();
        m_order.clear();
    }

private:
    typedef std::list<std::pair<std::string, std::unique_ptr<T>>> Order;
    size_t m_room;
    Order m_order;
    std::unordered_map<std::string, typename Order::iterator> m_index;
};

}  // namespace SmartLink
