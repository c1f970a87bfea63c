# Sourced by scripts that need a web server on loopback: nginx serving a
# folder on a free 127.0.0.1 port, stopped again by nginx_stop.
#   nginx_start WORK_FOLDER SERVED_FOLDER [CERTIFICATE KEY]
#     sets nginx_port; fails when nginx does not start. With a PEM certificate
#     (chain) and its key the port speaks https.
#   nginx_stop WORK_FOLDER

# nginx binds its port before it goes to the background, so once the command
# returns it listens; a port taken meanwhile shows as a failed start.
nginx_start() {
  local work="$1" www="$2" certificate="${3:-}" key="${4:-}"
  mkdir -p "$work"
  local tls=""
  if [[ -n "$certificate" ]]; then
    tls=" ssl;
    ssl_certificate $certificate;
    ssl_certificate_key $key"
  fi
  local candidate
  for _ in $(seq 1 20); do
    candidate=$((20000 + RANDOM % 40000))
    cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$candidate$tls;
    root $www;
    # Slow enough per connection that all five workers take part.
    limit_rate 4m;
  }
}
CONF
    if /usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" 2>/dev/null; then
      nginx_port="$candidate"
      return 0
    fi
  done
  echo "nginx did not start" >&2
  cat "$work/error.log" >&2 || true
  return 1
}

nginx_stop() {
  local work="$1"
  if [[ -f "$work/nginx.pid" ]]; then
    /usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" -s stop 2>/dev/null || true
  fi
}
