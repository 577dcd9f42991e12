-- Stops each wrk thread after its share of a fixed number of answers, so every run of a
-- comparison serves the same request count (wrk itself still waits out its duration).
local answered = 0
local limit = tonumber(os.getenv("REQUESTS_PER_THREAD"))

function response(status, headers, body)
  answered = answered + 1
  if answered >= limit then
    wrk.thread:stop()
  end
end
