def normalize_api_base(value):
    base = str(value or "").strip()
    if not base:
        base = DEFAULT_API_BASE
    base = base.rstrip("/")
    if not base.endswith(API_PATH_PREFIX):
        base += API_PATH_PREFIX
    return base
