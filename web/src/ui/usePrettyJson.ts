// Formatted JSON of a body of any size without a long task: the formatting
// runs in slices between frames.

import { useEffect, useMemo, useState } from 'react';
import { PrettyJson } from '../format/json';

/** The work of one slice; the rest of the frame is the page's. */
const SLICE_MS = 10;

interface Job {
  work: PrettyJson | null;
  /** The formatted text once known. */
  done: string | undefined;
}

function slice(work: PrettyJson): string | undefined {
  const end = performance.now() + SLICE_MS;
  return work.run(() => performance.now() < end);
}

/**
 * `prettyJsonText` of the text, null while it is being worked out. A text
 * that is not a JSON object or array is itself. `parsed`: the text's value,
 * when the caller has parsed it already. Off (`enabled` false), null.
 */
export function usePrettyJson(text: string, enabled = true, parsed?: unknown): string | null {
  const job = useMemo((): Job | null => {
    if (!enabled) return null;
    const work = PrettyJson.of(text, parsed);
    // A small text is done at once: no frame without it.
    return work === null ? { work, done: text } : { work, done: slice(work) };
  }, [text, enabled, parsed]);
  const [finished, setFinished] = useState<{ job: Job; text: string } | null>(null);
  useEffect(() => {
    if (job === null || job.done !== undefined) return;
    let timer = 0;
    const next = () => {
      const out = slice(job.work!);
      if (out === undefined) timer = window.setTimeout(next, 0);
      else setFinished({ job, text: out });
    };
    timer = window.setTimeout(next, 0);
    return () => window.clearTimeout(timer);
  }, [job]);
  if (job === null) return null;
  if (job.done !== undefined) return job.done;
  return finished?.job === job ? finished.text : null;
}
