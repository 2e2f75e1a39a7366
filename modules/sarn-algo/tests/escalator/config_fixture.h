#pragma once

// Configuration files for the escalator tests, written through cv::FileStorage:
// a file is rewritten without some of its keys, with others replaced or added.

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// The bytes of a file ("" when it cannot be read).
inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The top-level keys of a storage file, in file order.
inline std::vector<std::string> config_keys(const std::string& path) {
    std::vector<std::string> keys;
    cv::FileStorage in(path, cv::FileStorage::READ);
    for (cv::FileNodeIterator it = in.root().begin(); it != in.root().end(); ++it) {
        keys.push_back((*it).name());
    }
    return keys;
}

// Rewrites the flat storage file at `path` without the keys in `drop`; `add` may
// then write further keys (a dropped key written again takes the new value).
inline void rewrite_config(const std::string& path, const std::set<std::string>& drop,
                           const std::function<void(cv::FileStorage&)>& add = nullptr) {
    struct entry_t {
        std::string name;
        int kind;
        int i = 0;
        double d = 0.0;
        std::string s;
        cv::Mat m;
    };
    std::vector<entry_t> entries;
    {
        cv::FileStorage in(path, cv::FileStorage::READ);
        for (cv::FileNodeIterator it = in.root().begin(); it != in.root().end(); ++it) {
            const cv::FileNode node = *it;
            if (drop.count(node.name()) != 0) {
                continue;
            }
            entry_t e;
            e.name = node.name();
            e.kind = node.type();
            if (node.isInt()) {
                e.i = static_cast<int>(node);
            } else if (node.isReal()) {
                e.d = static_cast<double>(node);
            } else if (node.isString()) {
                e.s = static_cast<std::string>(node);
            } else {
                node >> e.m;
            }
            entries.push_back(e);
        }
    }
    cv::FileStorage out(path, cv::FileStorage::WRITE);
    for (const entry_t& e : entries) {
        if (e.kind == cv::FileNode::INT) {
            cv::write(out, e.name, e.i);
        } else if (e.kind == cv::FileNode::REAL) {
            cv::write(out, e.name, e.d);
        } else if (e.kind == cv::FileNode::STRING) {
            cv::write(out, e.name, e.s);
        } else {
            cv::write(out, e.name, e.m);
        }
    }
    if (add) {
        add(out);
    }
}

// Count of non-overlapping occurrences of `needle` in `text`.
inline size_t count_of(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}
