// Usage events of the shell. The statistics module takes them over when it
// starts; until then they wait here, so the first tab.open is not lost.

export type UsageProps = Record<string, string>;
export type UsageSink = (event: string, props: UsageProps) => void;

const MAX_WAITING = 200;
const waiting: { event: string; props: UsageProps }[] = [];
let sink: UsageSink | null = null;

export function track(event: string, props: UsageProps = {}): void {
  if (sink) {
    sink(event, props);
    return;
  }
  if (waiting.length < MAX_WAITING) waiting.push({ event, props });
}

/** Hands every waiting event and all later ones to the statistics module. */
export function setUsageSink(next: UsageSink | null): void {
  sink = next;
  if (!next) return;
  for (const w of waiting.splice(0)) next(w.event, w.props);
}

export function waitingUsage(): readonly { event: string; props: UsageProps }[] {
  return waiting;
}
