// Copies text to the clipboard; true when it worked. The page is served from
// 127.0.0.1, a secure context, so the asynchronous clipboard is normally
// there; the selection copy covers a browser that refuses it.
export async function copyText(value) {
  const textValue = String(value ?? '');
  try {
    await navigator.clipboard.writeText(textValue);
    return true;
  } catch {
    const area = document.createElement('textarea');
    area.value = textValue;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.append(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch {
      ok = false;
    }
    area.remove();
    return ok;
  }
}
