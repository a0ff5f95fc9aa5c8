# --- shared helpers: the Hermes and Tansy plugins carry this block unchanged; a test compares them ---


def _to_text(value):
    if isinstance(value, str):
        return value
    if isinstance(value, list):
        parts = []
        for part in value:
            if isinstance(part, str):
                text = part
            elif isinstance(part, Mapping):
                text = part.get("text") or part.get("content") or ""
                if not isinstance(text, str):
                    text = ""
            else:
                text = ""
            if text:
                parts.append(text)
        return "\n".join(parts)
    if isinstance(value, Mapping) and isinstance(value.get("text"), str):
        return value["text"]
    return ""


def _cap(value):
    if value is None:
        return ""
    if not isinstance(value, str):
        value = str(value)
    return value[:_MAX_CONTENT_CHARS]


def _coerce_ts(value):
    if isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value):
        if value > 10_000_000_000:
            return int(value)
        return int(value * 1000)
    return int(time.time() * 1000)


def _arguments_text(value):
    if isinstance(value, str):
        return value
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), default=str)


def _convert_messages(messages):
    out = []
    if not isinstance(messages, (list, tuple)):
        return out
    for msg in messages:
        if not isinstance(msg, Mapping):
            continue
        role = msg.get("role")
        ts = _coerce_ts(msg.get("timestamp"))
        if role == "user":
            content = _to_text(msg.get("content"))
            if content:
                out.append({"role": "user", "timestamp": ts, "content": _cap(content)})
        elif role == "assistant":
            texts = []
            calls = []
            content = msg.get("content")
            if isinstance(content, str):
                texts.append(content)
            elif isinstance(content, list):
                for block in content:
                    if not isinstance(block, Mapping) or not block.get("type"):
                        continue
                    kind = block.get("type")
                    if kind == "text" and isinstance(block.get("text"), str):
                        texts.append(block["text"])
                    elif kind in ("toolCall", "tool_use"):
                        args = block.get("arguments")
                        if args is None:
                            args = block.get("input")
                        if args is None:
                            args = {}
                        block_id = block.get("id")
                        calls.append({
                            "id": "" if block_id is None else str(block_id),
                            "type": "function",
                            "name": str(block.get("name") or "unknown"),
                            "arguments": _arguments_text(args),
                        })
            listed = msg.get("toolCalls") or msg.get("tool_calls") or []
            for call in listed if isinstance(listed, (list, tuple)) else []:
                if not isinstance(call, Mapping):
                    continue
                fn = call.get("function")
                source = fn if isinstance(fn, Mapping) else call
                args = source.get("arguments")
                if args is None:
                    args = {}
                call_id = call.get("id")
                calls.append({
                    "id": "" if call_id is None else str(call_id),
                    "type": "function",
                    "name": str(source.get("name") or "unknown"),
                    "arguments": _arguments_text(args),
                })
            item = {"role": "assistant", "timestamp": ts}
            text = "\n".join(t for t in texts if t)
            if text:
                item["content"] = _cap(text)
            if calls:
                item["toolCalls"] = calls
            if text or calls:
                out.append(item)
        elif role in ("tool", "tool_result"):
            call_id = msg.get("toolCallId") or msg.get("tool_call_id")
            if call_id:
                out.append({
                    "role": "tool",
                    "timestamp": ts,
                    "toolCallId": str(call_id),
                    "content": _cap(_to_text(msg.get("content"))),
                })
    return out


def _plain(value):
    if value is None:
        return ""
    return (value if isinstance(value, str) else str(value)).strip()


def _rows(value):
    return [row for row in value if isinstance(row, Mapping)] if isinstance(value, list) else []


def _render_profile(result):
    if not isinstance(result, Mapping):
        return ""
    profile = result["profile"] if "profile" in result else result
    if not isinstance(profile, Mapping):
        return ""
    lines = []
    for row in _rows(profile.get("explicit_info")):
        description = _plain(row.get("description"))
        if description:
            category = _plain(row.get("category"))
            lines.append("- " + ("[" + category + "] " if category else "") + description)
    for row in _rows(profile.get("implicit_traits")):
        description = _plain(row.get("description"))
        if description:
            trait = _plain(row.get("trait"))
            lines.append("- " + (trait + ": " if trait else "") + description)
    return "\n".join(lines)


def _search_hits(result):
    """(kind, lines, relevanceScore, id) for each episode, case and skill worth showing."""
    hits = []
    if not isinstance(result, Mapping):
        return hits
    for item in _rows(result.get("items")):
        episode = _plain(item.get("episode"))
        if not episode:
            continue
        lines = ["- " + episode]
        facts = item.get("atomicFacts")
        for fact in facts if isinstance(facts, list) else []:
            fact = _plain(fact)
            if fact:
                lines.append("  - " + fact)
        hits.append(("episode", lines, item.get("relevanceScore"), item.get("id")))
    memory = result.get("agentMemory")
    memory = memory if isinstance(memory, Mapping) else {}
    for case in _rows(memory.get("cases")):
        intent = _plain(case.get("taskIntent"))
        approach = _plain(case.get("approach"))
        if not (intent or approach):
            continue
        lines = []
        if intent:
            lines.append("- Task: " + intent)
        if approach:
            lines.append("  - Approach: " + approach)
        hits.append(("case", lines, case.get("relevanceScore"), case.get("id")))
    for skill in _rows(memory.get("skills")):
        name = _plain(skill.get("name"))
        description = _plain(skill.get("description"))
        content = _plain(skill.get("content"))
        if not (name or description or content):
            continue
        head = "- Skill: " + name if name else "- Skill"
        if description:
            head += " — " + description
        lines = [head]
        if content:
            lines.append("  - " + content)
        hits.append(("skill", lines, skill.get("relevanceScore"), skill.get("id")))
    return hits


# --- end of shared helpers ---
